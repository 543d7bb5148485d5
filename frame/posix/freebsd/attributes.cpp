// Extended attributes and ACLs, as FreeBSD keeps them. Its attributes live in namespaces, listed
// apart, each name after a length byte: they are given to the frame as Linux names them
// ("user.name", "system.name"), a list of NUL-ended names. The system namespace is readable only
// with a privilege; without it, it is not listed.
#include <sys/acl.h>
#include <sys/extattr.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "frame/posix/platform.h"

namespace {

struct attribute_space {
    int number;
    std::string_view prefix;
};
constexpr attribute_space spaces[] = {{EXTATTR_NAMESPACE_USER, "user."},
                                      {EXTATTR_NAMESPACE_SYSTEM, "system."}};

// The namespace of a name, and the name within it; nullptr when it is in none of them.
const attribute_space* space_of(const char*& name) {
    for (const attribute_space& space : spaces) {
        if (std::string_view(name).starts_with(space.prefix)) {
            name += space.prefix.size();
            return &space;
        }
    }
    errno = EINVAL;
    return nullptr;
}

// The NUL-ended names of one namespace, prefixed, added to `names`. False when it cannot be read.
bool list_space(int fd, const attribute_space& space, std::string& names) {
    for (;;) {
        const ssize_t size = extattr_list_fd(fd, space.number, nullptr, 0);
        if (size < 0) return false;
        // One byte more than asked for, so that a list grown in between shows.
        std::string raw(static_cast<std::size_t>(size) + 1, '\0');
        const ssize_t got = extattr_list_fd(fd, space.number, raw.data(), raw.size());
        if (got < 0) return false;
        if (got > size) continue;
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            const std::size_t length = static_cast<unsigned char>(raw[at]);
            names.append(space.prefix).append(raw, at + 1, length).push_back('\0');
            at += 1 + length;
        }
        return true;
    }
}

}  // namespace

ssize_t list_attributes(int fd, char* list, std::size_t size) {
    std::string names;
    for (const attribute_space& space : spaces) {
        if (!list_space(fd, space, names) &&
            !(space.number == EXTATTR_NAMESPACE_SYSTEM && errno == EPERM)) {
            return -1;
        }
    }
    if (list == nullptr) return static_cast<ssize_t>(names.size());
    if (names.size() > size) {
        errno = ERANGE;
        return -1;
    }
    std::memcpy(list, names.data(), names.size());
    return static_cast<ssize_t>(names.size());
}

ssize_t attribute_value(int fd, const char* name, void* value, std::size_t size) {
    const attribute_space* space = space_of(name);
    if (space == nullptr) return -1;
    const ssize_t length = extattr_get_fd(fd, space->number, name, nullptr, 0);
    if (length < 0 || value == nullptr) return length;
    if (static_cast<std::size_t>(length) > size) {
        errno = ERANGE;
        return -1;
    }
    return extattr_get_fd(fd, space->number, name, value, size);
}

bool set_attribute(int fd, const char* name, const void* value, std::size_t size) {
    const attribute_space* space = space_of(name);
    return space != nullptr &&
           extattr_set_fd(fd, space->number, name, value, size) == static_cast<ssize_t>(size);
}

bool remove_attribute(int fd, const char* name) {
    const attribute_space* space = space_of(name);
    return space != nullptr && extattr_delete_fd(fd, space->number, name) == 0;
}

bool may_give_capability() { return false; }

bool no_attributes_here(int error) { return error == EOPNOTSUPP; }

bool no_such_attribute(int error) { return error == ENOATTR; }

// The ACL of the file system's kind: NFSv4 (ZFS, UFS with nfsv4acls) or POSIX.1e (UFS with acls).
// A file system without either has only the mode bits, which the frame gives.
bool copy_access_control(int from, int to) {
    const acl_type_t type = fpathconf(from, _PC_ACL_NFS4) > 0 ? ACL_TYPE_NFS4 : ACL_TYPE_ACCESS;
    if (type == ACL_TYPE_ACCESS && fpathconf(from, _PC_ACL_EXTENDED) <= 0) return true;
    acl_t access = acl_get_fd_np(from, type);
    if (access == nullptr) return false;
    const bool given = acl_set_fd_np(to, access, type) == 0;
    acl_free(access);
    return given;
}
