#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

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
        // A test process that dies without running its destructors.
        auto* server = new SlapdServer("DEADHOST");
        std::string dir = server->Dir();
        (void)!write(fds[1], dir.c_str(), dir.size());
        _exit(0);
    }
    close(fds[1]);
    char buf[512] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    waitpid(child, nullptr, 0);
    ASSERT_GT(n, 0);
    std::string dir(buf, static_cast<size_t>(n));
    int pid = 0;
    std::ifstream(dir + "/slapd.pid") >> pid;
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 100 && Alive(pid); ++i) usleep(50000);
    EXPECT_FALSE(Alive(pid));
    for (int i = 0; i < 40 && std::filesystem::exists(dir); ++i) usleep(50000);
    EXPECT_FALSE(std::filesystem::exists(dir));
}
