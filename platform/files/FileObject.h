// An open file behind a file HANDLE, and the process's table of open files
// that enforces Windows share modes between them. Used by the file calls;
// a refused open is ERROR_SHARING_VIOLATION. Only this process's own handles
// are seen: other processes are not stopped by share modes.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/base/Handle.h"
#include "platform/base/UniqueFd.h"
#include "platform/base/WinTypes.h"

namespace plat {

// What the system creates through these calls holds mail, recipient lists or
// logs of them: files and folders are its own account's alone, whatever the
// umask. The owner-execute bit of a file stays free for the archive mark.
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPrivateFolderMode = 0700;

// After a creation the umask may have taken owner bits as well (it can
// never have added any): gives fd exactly mode, so the file or folder is
// private and usable. Failure leaves it as private as before.
void SetCreatedMode(int fd, mode_t mode);

// What an open may do (from the Win32 access mask) and allow others to do.
struct FileShareClaim {
    bool read = false;
    bool write = false;
    bool remove = false;
    DWORD share = 0;  // FILE_SHARE_* bits
};

class FileObject : public KernelObject {
public:
    FileObject(UniqueFd fd, std::string path, dev_t dev, ino_t ino, FileShareClaim claim);
    ~FileObject() override;
    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;

    int Fd() const { return fd_.get(); }
    const std::string& Path() const { return path_; }

    // Serialises the table's checks with the opens they guard: hold it from
    // the check until the new FileObject exists.
    static std::unique_lock<std::mutex> LockTable();
    // With the table locked: ERROR_SUCCESS when the claim fits every open of
    // (dev, ino), else ERROR_SHARING_VIOLATION.
    static DWORD CheckShare(dev_t dev, ino_t ino, const FileShareClaim& claim);
    // With the table locked: deletes `path` once the last open of (dev, ino)
    // closes. Returns false when nothing holds it open (nothing scheduled).
    static bool DeleteWhenClosed(dev_t dev, ino_t ino, const std::string& path);

private:
    UniqueFd fd_;  // closed last, after the table has let go of the file
    std::string path_;
    dev_t dev_;
    ino_t ino_;
    FileShareClaim claim_;
};

}  // namespace plat
