// Disk room reserved by posix_fallocate, which also lengthens a file it reserves past the end:
// a write-back would then show another reader a file grown by zeros before its text, and leave it
// so when it fails. Only the room within the file's length is reserved, where there are holes in
// it; beyond it none can be, and the write-back goes on without.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "frame/posix/platform.h"

bool reserve_room(int fd, off_t size) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return false;
    if (size > status.st_size) return true;
    const int error = posix_fallocate(fd, 0, size);
    return error == 0 || error == EOPNOTSUPP || error == EINVAL;
}
