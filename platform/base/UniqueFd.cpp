#include "platform/base/UniqueFd.h"

#include <unistd.h>

namespace plat {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

}  // namespace plat
