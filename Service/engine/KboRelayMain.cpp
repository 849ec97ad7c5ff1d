// KboRelay entry point: the application object performs the command line
// (install, start, stop, run as a service or on the console, ...) and its
// exit code is the program's.
#include "Service/engine/CKboApp.h"
#include "platform/process/Process.h"

namespace {

int Relay(int /*argc*/, char** /*argv*/) {
    CKboApp app;
    app.InitInstance();
    return app.ExitInstance();
}

}  // namespace

int main(int argc, char** argv) { return plat::RunProcess(argc, argv, Relay); }
