// A pipe widened as Linux does it. An unprivileged process may widen it up to
// /proc/sys/fs/pipe-max-size, 1 MiB unless the administrator set it otherwise.
#include <fcntl.h>

#include "frame/posix/platform.h"

bool widen_pipe(int fd, std::size_t size) {
    const int room = fcntl(fd, F_GETPIPE_SZ);
    if (room < 0) return false;
    return static_cast<std::size_t>(room) >= size ||
           fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size)) >= 0;
}
