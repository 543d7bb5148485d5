// Disk room reserved as macOS does it: F_PREALLOCATE takes blocks beyond the file's physical end
// and leaves its length as it is. Room for the whole text, which a copy-on-write file system
// (APFS) takes anew for every block written.
#include <fcntl.h>

#include <cerrno>

#include "frame/posix/platform.h"

bool reserve_room(int fd, off_t size) {
    fstore_t room{F_ALLOCATEALL, F_PEOFPOSMODE, 0, size, 0};
    return fcntl(fd, F_PREALLOCATE, &room) != -1 || errno == ENOTSUP;
}
