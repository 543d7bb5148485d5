// Extended attributes and the ACL, as macOS keeps them. A compressed file's own attributes
// (com.apple.decmpfs), which hold its old text, stay hidden: no XATTR_SHOWCOMPRESSION.
#include <sys/acl.h>
#include <sys/xattr.h>

#include <cerrno>

#include "frame/posix/platform.h"

ssize_t list_attributes(int fd, char* list, std::size_t size) {
    return flistxattr(fd, list, size, 0);
}

ssize_t attribute_value(int fd, const char* name, void* value, std::size_t size) {
    return fgetxattr(fd, name, value, size, 0, 0);
}

bool set_attribute(int fd, const char* name, const void* value, std::size_t size) {
    return fsetxattr(fd, name, value, size, 0, 0) == 0;
}

bool remove_attribute(int fd, const char* name) { return fremovexattr(fd, name, 0) == 0; }

bool may_give_capability() { return false; }

bool no_attributes_here(int error) { return error == ENOTSUP; }

bool no_such_attribute(int error) { return error == ENOATTR; }

// A file without an ACL answers ENOENT: `to` then gets an empty one, in place of any that its
// folder handed down to it.
bool copy_access_control(int from, int to) {
    acl_t access = acl_get_fd_np(from, ACL_TYPE_EXTENDED);
    if (access == nullptr) {
        if (errno == ENOTSUP) return true;  // a file system without ACLs
        if (errno != ENOENT || (access = acl_init(0)) == nullptr) return false;
    }
    const bool given = acl_set_fd_np(to, access, ACL_TYPE_EXTENDED) == 0;
    acl_free(access);
    return given;
}
