/*
 * Binds to port 0 to learn a free port, streams a file's buffer into a string, and starts children
 * with fork and execv.
 */
#include "tests/support/PeerSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kbo::test {

uint16_t FreeLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) throw std::runtime_error("test peer: socket() failed");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With the port left zero, bind lets the kernel choose one, and getsockname writes the choice
    // back into a. The socket is closed before returning, so the port is only likely still free.
    socklen_t len = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(s);
        throw std::runtime_error("test peer: no free port");
    }
    ::close(s);
    return ntohs(a.sin_port);
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // If the file did not open, the insertion writes nothing and the empty string is returned.
    s << in.rdbuf();
    return s.str();
}

pid_t SpawnProgram(const std::vector<std::string>& argv, int outFd, int errFd) {
    // execv needs non-const char*, so the strings are copied and args points into copy. Both are
    // built before fork, so the child does no allocation before exec.
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The descriptors passed in are duplicated onto 1 and 2; the originals also stay open in
        // the child.
        if (outFd >= 0) ::dup2(outFd, 1);
        if (errFd >= 0) ::dup2(errFd, 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // A failed fork gives -1. The parent does not wait for the child.
    return pid;
}

}  // namespace kbo::test
