// A loopback peer for the client targets: it plays a fuzz input's replies,
// one per command line the client sends (the first one, the greeting, at
// once), then ends its side and waits for the client to close.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kbofuzz {

// Cuts replies apart in an input.
inline constexpr char kReplySeparator[] = "~~\n";

class ScriptedServer {
public:
    // complete(command, reply): whether the client will find the reply
    // whole; when it will not, the server ends its side right after it, so
    // the client sees the end of the connection instead of waiting out its
    // time-out.
    using CompleteFn = std::function<bool(const std::string& command, const std::string& reply)>;
    // awaits(line, lastReply): whether the client waits for a reply to this
    // line (not so for the lines of message data); null: every line does.
    using AwaitsFn = std::function<bool(const std::string& line, const std::string& lastReply)>;

    // The port of the one listening socket (made on first use); 0 when it
    // cannot be made.
    static int Port();
    // Serves one connection on another thread until Finish.
    ScriptedServer(std::vector<std::string> replies, CompleteFn complete, AwaitsFn awaits = nullptr);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

private:
    struct State;
    State* state_;
};

}  // namespace kbofuzz
