// POSIX keeps no extended attributes, nor ACLs: a file has its owner, group and mode alone.
#include <sys/types.h>

#include <cerrno>

#include "frame/posix/platform.h"

ssize_t list_attributes(int, char*, std::size_t) {
    errno = ENOTSUP;
    return -1;
}

ssize_t attribute_value(int, const char*, void*, std::size_t) {
    errno = ENOTSUP;
    return -1;
}

bool set_attribute(int, const char*, const void*, std::size_t) {
    errno = ENOTSUP;
    return false;
}

bool remove_attribute(int, const char*) {
    errno = ENOTSUP;
    return false;
}

bool copy_access_control(int, int) { return true; }

bool may_give_capability() { return false; }

bool no_attributes_here(int error) { return error == ENOTSUP; }

bool no_such_attribute(int) { return false; }
