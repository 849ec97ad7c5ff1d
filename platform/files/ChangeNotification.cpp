// Folder change notifications over inotify. The handle is a waitable
// kernel object: its descriptor polls readable while changes are queued,
// and the wait that returns it drains the queue at that moment. A change
// made after that (for instance while the waiter handles the last one)
// stays queued and ends the next wait at once, so none is missed.
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/base/Handle.h"
#include "platform/base/LastError.h"
#include "platform/base/UniqueFd.h"
#include "platform/base/WinError.h"
#include "platform/files/FilePath.h"
#include "platform/files/Files.h"

namespace {

class ChangeNotification : public plat::KernelObject {
public:
    explicit ChangeNotification(plat::UniqueFd fd) : fd_(std::move(fd)) {}

    int WaitFd() const override { return fd_.get(); }

    // Takes every queued change; false when another waiter took them first.
    bool TryAcquire() override {
        alignas(struct inotify_event) char buffer[4096];
        bool took = false;
        for (;;) {
            ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
            if (n > 0) {
                took = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            return took;  // EAGAIN: the queue is empty
        }
    }

private:
    plat::UniqueFd fd_;
};

uint32_t InotifyMask(DWORD filter) {
    uint32_t mask = IN_DELETE_SELF | IN_MOVE_SELF;  // the folder itself going away also signals
    if (filter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME))
        mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    if (filter & (FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY)) mask |= IN_ATTRIB;
    if (filter & (FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE)) mask |= IN_MODIFY | IN_CLOSE_WRITE;
    if (filter & FILE_NOTIFY_CHANGE_LAST_ACCESS) mask |= IN_ACCESS;
    if (filter & FILE_NOTIFY_CHANGE_CREATION) mask |= IN_CREATE;
    return mask;
}

}  // namespace

HANDLE FindFirstChangeNotificationW(LPCWSTR lpPathName, BOOL bWatchSubtree, DWORD dwNotifyFilter) {
    if (!lpPathName || !*lpPathName) return plat::Fail(ERROR_PATH_NOT_FOUND), INVALID_HANDLE_VALUE;
    if (bWatchSubtree) return plat::Fail(ERROR_NOT_SUPPORTED), INVALID_HANDLE_VALUE;
    const DWORD known = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_ATTRIBUTES |
                        FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_LAST_ACCESS |
                        FILE_NOTIFY_CHANGE_CREATION | FILE_NOTIFY_CHANGE_SECURITY;
    if (!dwNotifyFilter || (dwNotifyFilter & ~known)) return plat::Fail(ERROR_INVALID_PARAMETER), INVALID_HANDLE_VALUE;
    std::string path = plat::NativePath(lpPathName);
    plat::UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd.ok()) return plat::FailFromErrno(errno), INVALID_HANDLE_VALUE;
    if (::inotify_add_watch(fd.get(), path.c_str(), InotifyMask(dwNotifyFilter) | IN_ONLYDIR) < 0) {
        int err = errno;
        if (err == ENOTDIR) return plat::Fail(ERROR_DIRECTORY), INVALID_HANDLE_VALUE;
        return plat::FailPath(err, path), INVALID_HANDLE_VALUE;
    }
    return plat::NewHandle(std::make_shared<ChangeNotification>(std::move(fd)));
}

BOOL FindNextChangeNotification(HANDLE hChangeHandle) {
    // The wait that returned the handle already took the changes it saw;
    // draining here would lose those made since.
    return plat::LookupHandleAs<ChangeNotification>(hChangeHandle) ? TRUE : FALSE;
}

BOOL FindCloseChangeNotification(HANDLE hChangeHandle) {
    if (!plat::LookupHandleAs<ChangeNotification>(hChangeHandle)) return FALSE;
    return CloseHandle(hChangeHandle);
}
