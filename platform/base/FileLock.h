// Byte-range locks held by one open of a file (an open file description),
// not by a process or a thread: two opens in one process exclude each other
// as two processes do, and the kernel drops the locks when the last
// descriptor of that open closes, also when its process is killed. Used for
// the named mutex, the shared blocks' holder marks and the file locks of the
// files family.
#pragma once

#include <sys/types.h>

namespace plat {

// Sets (F_RDLCK, F_WRLCK) or clears (F_UNLCK) a lock on length bytes from
// start; wait blocks until it can be had. False with errno set (EAGAIN when
// another open holds a lock in the way and wait is false).
bool LockFileRange(int fd, short type, off_t start, off_t length, bool wait);

}  // namespace plat
