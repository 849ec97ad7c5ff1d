#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/peers/slapd/SlapdServer.h"

using kbo::test::SlapdServer;

namespace {
// Running and not a zombie: the daemon's parent may reap it late.
bool Alive(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string id, comm, state;
    return stat >> id >> comm >> state && state != "Z";
}
}  // namespace

TEST(SlapdServer, ServesTheTreeOverBothListenersAndStops) {
    std::string dir;
    int pid = 0;
    {
        SlapdServer server("UNITHOST");
        dir = server.Dir();
        std::ifstream(dir + "/slapd.pid") >> pid;
        ASSERT_GT(pid, 0);

        std::string root = server.Search("", "base", "(objectClass=*)", "configurationNamingContext");
        EXPECT_NE(root.find("configurationNamingContext: CN=Configuration,DC=example,DC=test"), std::string::npos)
            << root;
        std::string found = server.Search(
            SlapdServer::kConfigurationDn, "sub",
            "(&(objectClass=msExchExchangeServer)(networkAddress=ncacn_ip_tcp:unithost.*))", "msExchHomeRoutingGroup");
        EXPECT_NE(found.find(std::string("msExchHomeRoutingGroup: ") + SlapdServer::kRoutingGroupDn), std::string::npos)
            << found;

        server.Apply(std::string("dn: CN=Conn,") + SlapdServer::kConnectionsDn +
                     "\nobjectClass: vantrelltdKbo2\ncn: Conn\nEnabled: TRUE\noptions: 82\n");
        EXPECT_NE(server.Search(SlapdServer::kConnectionsDn, "one", "(options=82)", "cn").find("cn: Conn"),
                  std::string::npos);
        EXPECT_THROW(server.Apply("dn: CN=Bad,DC=test\nobjectClass: noSuchClass\ncn: Bad\n"), std::runtime_error);

        // Anonymous reads work over TCP, too.
        FILE* p =
            popen(("ldapsearch -LLL -x -H " + server.LdapUri() + " -b '' -s base defaultNamingContext").c_str(), "r");
        char buf[512] = {};
        size_t n = fread(buf, 1, sizeof buf - 1, p);
        pclose(p);
        EXPECT_NE(std::string(buf, n).find("defaultNamingContext: DC=example,DC=test"), std::string::npos);
    }
    EXPECT_FALSE(Alive(pid));
    EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(SlapdServer, WatcherStopsTheServerOfADeadTestProcess) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A test process that dies without running its destructors. It
        // passes on the server's pid as well: once it has gone, the watcher
        // may remove the folder with the pid file at any moment.
        auto* server = new SlapdServer("DEADHOST");
        int pid = 0;
        std::ifstream(server->Dir() + "/slapd.pid") >> pid;
        std::string message = std::to_string(pid) + " " + server->Dir();
        (void)!write(fds[1], message.c_str(), message.size());
        _exit(0);
    }
    close(fds[1]);
    char buf[512] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    ASSERT_GT(n, 0);
    std::istringstream message(std::string(buf, static_cast<size_t>(n)));
    int pid = 0;
    std::string dir;
    message >> pid >> dir;
    ASSERT_GT(pid, 0);
    // Watch the server and the folder before the test process goes, so
    // neither ending can be missed.
    int serverGone = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(serverGone, 0) << "the server ended with its test process";
    int notify = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(notify, 0);
    ASSERT_GE(inotify_add_watch(notify, dir.c_str(), IN_DELETE_SELF), 0);
    waitpid(child, nullptr, 0);

    // Events, not a time window: the bound only ends a test that hangs.
    constexpr int kHangMs = 60000;
    pollfd server{serverGone, POLLIN, 0};
    EXPECT_EQ(poll(&server, 1, kHangMs), 1) << "the server outlived its test process";
    EXPECT_FALSE(Alive(pid));
    pollfd folder{notify, POLLIN, 0};
    while (std::filesystem::exists(dir) && poll(&folder, 1, kHangMs) == 1) {
        alignas(inotify_event) char events[4096];
        (void)!read(notify, events, sizeof events);
    }
    EXPECT_FALSE(std::filesystem::exists(dir));
    close(notify);
    close(serverGone);
}
