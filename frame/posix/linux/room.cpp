// Disk room reserved as Linux does it.
#include <fcntl.h>

#include <cerrno>

#include "frame/posix/platform.h"

// KEEP_SIZE: posix_fallocate would lengthen the file before a byte of it is written. A file
// system that reserves no room (FUSE, NFS before 4.2) answers EOPNOTSUPP.
bool reserve_room(int fd, off_t size) {
    return fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0 || errno == EOPNOTSUPP;
}
