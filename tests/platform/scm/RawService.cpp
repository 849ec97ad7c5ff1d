// A service written straight on the manager's calls, for the manager's own
// tests. Its first argument picks a behaviour: "normal" (stop, pause and
// continue), "crash" (dies once running), "exit" (ends before reaching the
// dispatcher), "hang" (never reaches it), "slowstop" (the stop handler takes
// two seconds, while the service keeps reporting), "slowstart" (start
// pending for a second and a half).
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/scm/Scm.h"

namespace {
std::string g_mode;
SERVICE_STATUS_HANDLE g_handle;
std::mutex g_lock;
std::condition_variable g_cv;
bool g_stop = false;

void Report(DWORD state, DWORD accepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE, DWORD checkpoint = 0) {
    SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, state, accepted, 0, 0, checkpoint, 0};
    SetServiceStatus(g_handle, &s);
}

DWORD Handler(DWORD control, DWORD, LPVOID, LPVOID) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
            if (g_mode == "slowstop") {
                for (DWORD i = 1; i <= 20; ++i) {
                    Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP, i);
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
            Report(SERVICE_STOP_PENDING, 0);
            {
                std::lock_guard<std::mutex> g(g_lock);
                g_stop = true;
            }
            g_cv.notify_all();
            return NO_ERROR;
        case SERVICE_CONTROL_PAUSE: Report(SERVICE_PAUSED); return NO_ERROR;
        case SERVICE_CONTROL_CONTINUE: Report(SERVICE_RUNNING); return NO_ERROR;
        default: return NO_ERROR;
    }
}

void Main(DWORD, LPWSTR* argv) {
    g_handle = RegisterServiceCtrlHandlerExW(argv[0], Handler, nullptr);
    Report(SERVICE_START_PENDING, 0, 1);
    if (g_mode == "slowstart") std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Report(SERVICE_RUNNING,
           g_mode == "stoponly" ? SERVICE_ACCEPT_STOP : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE);
    if (g_mode == "crash") {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::_Exit(9);
    }
    std::unique_lock<std::mutex> g(g_lock);
    g_cv.wait(g, [] { return g_stop; });
    g.unlock();
    SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
    SetServiceStatus(g_handle, &s);
}
}  // namespace

int main(int argc, char** argv) {
    g_mode = argc > 1 ? argv[1] : "normal";
    if (g_mode == "exit") return 3;
    if (g_mode == "hang") {
        ::sleep(60);
        return 0;
    }
    WCHAR name[] = u"";
    SERVICE_TABLE_ENTRYW table[] = {{name, Main}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : static_cast<int>(GetLastError());
}
