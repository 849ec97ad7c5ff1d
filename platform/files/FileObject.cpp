// An open file and the process's share table.
#include "platform/files/FileObject.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/base/WinError.h"
#include "platform/files/Files.h"

namespace plat {

namespace {

struct Opens {
    std::vector<const FileShareClaim*> claims;
    std::string deleteOnClose;  // path to remove when the last open goes
};

struct Table {
    std::mutex lock;
    std::map<std::pair<dev_t, ino_t>, Opens> files;
};

Table& table() {
    // Never destroyed: handles may still close while the process ends.
    static Table* t = new Table;
    return *t;
}

bool Conflicts(const FileShareClaim& a, const FileShareClaim& b) {
    auto refuses = [](const FileShareClaim& wants, const FileShareClaim& holder) {
        return (wants.read && !(holder.share & FILE_SHARE_READ)) ||
               (wants.write && !(holder.share & FILE_SHARE_WRITE)) ||
               (wants.remove && !(holder.share & FILE_SHARE_DELETE));
    };
    // An open without data access (attributes only) is not counted.
    auto counts = [](const FileShareClaim& c) { return c.read || c.write || c.remove; };
    return counts(a) && counts(b) && (refuses(a, b) || refuses(b, a));
}

}  // namespace

std::unique_lock<std::mutex> FileObject::LockTable() { return std::unique_lock<std::mutex>(table().lock); }

DWORD FileObject::CheckShare(dev_t dev, ino_t ino, const FileShareClaim& claim) {
    auto it = table().files.find({dev, ino});
    if (it == table().files.end()) return ERROR_SUCCESS;
    for (const FileShareClaim* held : it->second.claims)
        if (Conflicts(claim, *held)) return ERROR_SHARING_VIOLATION;
    return ERROR_SUCCESS;
}

bool FileObject::DeleteWhenClosed(dev_t dev, ino_t ino, const std::string& path) {
    auto it = table().files.find({dev, ino});
    if (it == table().files.end() || it->second.claims.empty()) return false;
    it->second.deleteOnClose = path;
    return true;
}

// Constructed with the table locked by the caller.
FileObject::FileObject(UniqueFd fd, std::string path, dev_t dev, ino_t ino, FileShareClaim claim)
    : fd_(std::move(fd)), path_(std::move(path)), dev_(dev), ino_(ino), claim_(claim) {
    table().files[{dev_, ino_}].claims.push_back(&claim_);
}

FileObject::~FileObject() {
    std::string doomed;
    {
        std::lock_guard<std::mutex> g(table().lock);
        auto it = table().files.find({dev_, ino_});
        if (it != table().files.end()) {
            auto& claims = it->second.claims;
            for (auto c = claims.begin(); c != claims.end(); ++c)
                if (*c == &claim_) {
                    claims.erase(c);
                    break;
                }
            if (claims.empty()) {
                doomed = std::move(it->second.deleteOnClose);
                table().files.erase(it);
            }
        }
        // Removed under the lock, and only while the name still is this
        // file, so a file created meanwhile under the name is left alone.
        struct stat st;
        if (!doomed.empty() && ::stat(doomed.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
            ::unlink(doomed.c_str());
    }
}

}  // namespace plat
