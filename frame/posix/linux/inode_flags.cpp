// Inode flags, as Linux keeps them.
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "frame/posix/platform.h"

namespace {

// The flags that chattr lets a file's owner set; append-only and immutable need a privilege.
constexpr unsigned owner_flags =
    FS_NOATIME_FL | FS_NODUMP_FL | FS_SYNC_FL | FS_COMPR_FL | FS_NOCOMP_FL;

// The type of ioctl's request: glibc's is an unsigned long, musl's an int.
template <typename result, typename request>
request request_type(result (*)(int, request, ...));
using ioctl_request = decltype(request_type(&ioctl));
constexpr auto get_flags = static_cast<ioctl_request>(FS_IOC_GETFLAGS);
constexpr auto set_flags = static_cast<ioctl_request>(FS_IOC_SETFLAGS);

// A file system without inode flags answers one of these.
bool no_flags_here(int error) {
    return error == ENOTTY || error == ENOTSUP || error == EINVAL || error == ENOSYS;
}

}  // namespace

bool owner_inode_flags(int fd, unsigned& flags) {
    int all = 0;
    if (ioctl(fd, get_flags, &all) != 0) {
        flags = 0;
        return no_flags_here(errno);
    }
    flags = static_cast<unsigned>(all) & owner_flags;
    return true;
}

bool set_owner_inode_flags(int fd, unsigned flags) {
    int all = 0;
    if (ioctl(fd, get_flags, &all) != 0) return flags == 0 && no_flags_here(errno);
    const unsigned wanted = (static_cast<unsigned>(all) & ~owner_flags) | flags;
    if (wanted == static_cast<unsigned>(all)) return true;
    int given = static_cast<int>(wanted);
    return ioctl(fd, set_flags, &given) == 0;
}

// A descriptor that only names the folder (O_PATH) answers EBADF.
bool folder_append_only(int folder) {
    int all = 0;
    if (ioctl(folder, get_flags, &all) != 0) return errno == EBADF;
    return (static_cast<unsigned>(all) & FS_APPEND_FL) != 0;
}
