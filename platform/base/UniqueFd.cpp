/*
 * Closes and replaces held descriptors, and creates pipes whose two ends go straight to owners.
 */
#include "platform/base/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

namespace plat {

void UniqueFd::reset(int fd) {
    // Resetting to the descriptor already held keeps it open instead of closing it.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

bool MakePipe(UniqueFd& readEnd, UniqueFd& writeEnd, int flags) {
    int ends[2];
    if (::pipe2(ends, flags) != 0) return false;
    readEnd.reset(ends[0]);
    writeEnd.reset(ends[1]);
    return true;
}

}  // namespace plat
