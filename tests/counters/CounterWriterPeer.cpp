// A service stand-in for the counter tests: owns one CPerfCounters and obeys
// one command per line on stdin, answering each on stdout:
//   started                      -> "started 0|1"
//   add ID NAME                  -> "add 0x<hresult>"
//   addrange FIRST LAST          -> "added <failures>" (names "Connector N")
//   recv|send|svc ID CODE FAILED VALUE -> "ok"
//   exit                         -> leaves normally (counters torn down)
//   crash                        -> leaves at once, as a crashed service would
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "Service/engine/CPerfCounters.h"

int main() {
    auto* counters = new CPerfCounters;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd == "started") {
            std::printf("started %d\n", counters->IsStarted() ? 1 : 0);
        } else if (cmd == "add") {
            long id = 0;
            in >> id;
            std::string name;
            std::getline(in >> std::ws, name);
            std::u16string wide(name.begin(), name.end());
            const HRESULT hr = counters->AddInstance(static_cast<LONG>(id), wide.c_str());
            std::printf("add 0x%08x\n", static_cast<unsigned>(hr));
        } else if (cmd == "addrange") {
            long first = 0, last = 0;
            in >> first >> last;
            int failures = 0;
            for (long id = first; id <= last; ++id) {
                const std::string name = "Connector " + std::to_string(id);
                const std::u16string wide(name.begin(), name.end());
                if (counters->AddInstance(static_cast<LONG>(id), wide.c_str()) != S_OK) ++failures;
            }
            std::printf("added %d\n", failures);
        } else if (cmd == "recv" || cmd == "send" || cmd == "svc") {
            long id = 0;
            unsigned code = 0, failed = 0, value = 0;
            in >> id >> code >> failed >> value;
            if (cmd == "recv") counters->UpdateReceive(static_cast<LONG>(id), code, failed != 0, value);
            if (cmd == "send") counters->UpdateSend(static_cast<LONG>(id), code, failed != 0, value);
            if (cmd == "svc") counters->UpdateService(static_cast<LONG>(id), code, failed != 0, value);
            std::printf("ok\n");
        } else if (cmd == "crash") {
            _exit(0);
        } else if (cmd == "exit") {
            break;
        } else {
            std::printf("unknown\n");
        }
        std::fflush(stdout);
    }
    delete counters;
    return 0;
}
