/*
 * Sets or clears a lock held by the open file description through fcntl, retrying when a signal
 * interrupts the call, so only a real failure returns false.
 */
#include "platform/base/FileLock.h"

#include <fcntl.h>

#include <cerrno>

namespace plat {

bool LockFileRange(int fd, short type, off_t start, off_t length, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    for (;;) {
        if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace plat
