// KboRelay entry point: the application object performs the command line
// (install, start, stop, run as a service or on the console, ...) and its
// exit code is the program's. The crash reporter is a global object, so its
// filter is in place before anything of the application runs.
#include "Service/engine/CCrashReporter.h"
#include "Service/engine/CKboApp.h"
#include "platform/process/Process.h"
#include "platform/version/Version.h"

KBO_VERSION_RESOURCE(R"(FILEVERSION 2.6.0.0
PRODUCTVERSION 2.6.0.0
FILEOS 0x40004
FILETYPE 0x1
TRANSLATION 0x0409 0x04B0
BLOCK 040904B0
CompanyName=Vantrel Ltd.
FileDescription=Korbano service
FileVersion=2.6.0.0
InternalName=KboRelay
OriginalFilename=KboRelay.exe
ProductName=Korbano
ProductVersion=2.6.0
END
)");

namespace {

CCrashReporter theCrashReporter;

int Relay(int /*argc*/, char** /*argv*/) {
    CKboApp app;
    app.InitInstance();
    return app.ExitInstance();
}

}  // namespace

int main(int argc, char** argv) { return plat::RunProcess(argc, argv, Relay); }
