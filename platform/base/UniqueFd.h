// A file descriptor that closes itself: the one owner of a descriptor for
// every platform family, so an early return never leaks one. Moving hands the
// descriptor on; Release gives it up without closing it.
#pragma once

namespace plat {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    explicit operator bool() const { return ok(); }
    // Closes the descriptor held (if any) and takes fd.
    void reset(int fd = -1);
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// A pipe (pipe2 with flags) whose two ends are held; false with errno set.
bool MakePipe(UniqueFd& readEnd, UniqueFd& writeEnd, int flags);

}  // namespace plat
