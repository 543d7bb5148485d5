// Extended attributes, as Linux keeps them: the access ACL among them.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "frame/posix/platform.h"

ssize_t list_attributes(int fd, char* list, std::size_t size) { return flistxattr(fd, list, size); }

ssize_t attribute_value(int fd, const char* name, void* value, std::size_t size) {
    return fgetxattr(fd, name, value, size);
}

bool set_attribute(int fd, const char* name, const void* value, std::size_t size) {
    return fsetxattr(fd, name, value, size, 0) == 0;
}

bool remove_attribute(int fd, const char* name) { return fremovexattr(fd, name) == 0; }

bool may_give_capability() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    return syscall(SYS_capget, &header, data) == 0 &&
           (data[CAP_SETFCAP / 32].effective & (1U << (CAP_SETFCAP % 32))) != 0;
}

bool no_attributes_here(int error) { return error == ENOTSUP; }

bool no_such_attribute(int error) { return error == ENODATA; }

// The access ACL is the extended attribute system.posix_acl_access, copied with the others.
bool copy_access_control(int, int) { return true; }
