// Files made without a name (O_TMPFILE), named by a link once they are whole.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>

#include "frame/posix/platform.h"

namespace {

// The link through which anyone may name their own unnamed file; AT_EMPTY_PATH needs a privilege.
constexpr char own_descriptors[] = "/proc/self/fd";

}  // namespace

int open_unnamed_file(int folder) {
    // Without /proc (a bare chroot) only a privileged process could name the file at the end.
    // Another file system mounted there instead could link any file under the text's name.
    struct statfs proc {};
    if (statfs(own_descriptors, &proc) != 0 ||
        static_cast<unsigned long>(proc.f_type) != PROC_SUPER_MAGIC) {
        return -1;
    }
    return openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

bool name_unnamed_file(int fd, int folder, const char* name) {
    char link[sizeof own_descriptors + 16];
    std::snprintf(link, sizeof link, "%s/%d", own_descriptors, fd);
    return linkat(AT_FDCWD, link, folder, name, AT_SYMLINK_FOLLOW) == 0;
}
