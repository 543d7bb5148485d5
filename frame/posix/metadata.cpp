#include "frame/posix/metadata.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "frame/posix/platform.h"

namespace {

// Reads an attribute list or value of a size not known beforehand through `read`, asking again
// when it grew in between.
template <typename attribute_reader>
bool read_attribute_data(std::string& data, const attribute_reader& read) {
    for (;;) {
        const ssize_t size = read(nullptr, 0);
        if (size < 0) return false;
        if (size == 0) {  // nothing to read
            data.clear();
            return true;
        }
        data.resize(static_cast<std::size_t>(size));
        const ssize_t got = read(data.data(), data.size());
        if (got >= 0) {
            data.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
}

// The names of the file's extended attributes, each ended by a NUL.
bool attribute_names(int fd, std::string& names) {
    if (read_attribute_data(names, [fd](char* list, std::size_t size) {
            return list_attributes(fd, list, size);
        })) {
        return true;
    }
    names.clear();
    return no_attributes_here(errno);
}

bool read_attribute(int fd, const char* name, std::string& value) {
    return read_attribute_data(value, [fd, name](char* data, std::size_t size) {
        return attribute_value(fd, name, data, size);
    });
}

// Calls `visit` on each name of a list of NUL-ended names until it answers false, and answers
// false then.
template <typename name_visitor>
bool every_name(const std::string& names, const name_visitor& visit) {
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
        if (!visit(names.c_str() + at)) return false;
    }
    return true;
}

// A security label that the kernel sets on a new file itself may be one that a process cannot
// set or remove.
bool is_security_label(std::string_view name) { return name.starts_with("security."); }

// Gives `to` exactly the extended attributes of `from` that this process can read, the access
// ACL (system.posix_acl_access) among them, and none other (a folder's default ACL gives a new
// file one of its own). A file capability waits for the text to be whole (give_privileges()).
bool copy_attributes(int from, int to) {
    std::string names, present, value, label;
    if (!attribute_names(from, names) || !attribute_names(to, present)) return false;
    const auto copy = [&](const char* name) {
        if (std::strcmp(name, capability_attribute) == 0) return true;
        if (!read_attribute(from, name, value)) return false;
        if (set_attribute(to, name, value.data(), value.size())) return true;
        // The kernel's own label, where this process may not set one, will do if it is the same.
        return std::strcmp(name, capability_attribute) != 0 && is_security_label(name) &&
               read_attribute(to, name, label) && label == value;
    };
    const auto remove_unless_copied = [&](const char* name) {
        const bool copied =
            !every_name(names, [name](const char* other) { return std::strcmp(name, other) != 0; });
        return copied || remove_attribute(to, name) || is_security_label(name);
    };
    return every_name(names, copy) && every_name(present, remove_unless_copied);
}

}  // namespace

bool read_capability(int fd, std::string& capability) {
    if (read_attribute(fd, capability_attribute, capability)) return true;
    capability.clear();
    return no_such_attribute(errno) || no_attributes_here(errno);
}

// Owner and group come first, since a change of owner clears the set-ID bits; then the
// attributes, whose ACL (Linux's) sets permission bits too; then the permission bits; then an
// ACL kept apart from the attributes, which a change of mode may cut down (ZFS's).
bool give_identity(int from, int to, const struct stat& original) {
    return fchown(to, original.st_uid, original.st_gid) == 0 && copy_attributes(from, to) &&
           fchmod(to, original.st_mode & mode_bits & ~set_id_bits) == 0 &&
           copy_access_control(from, to);
}

bool give_privileges(int to, mode_t mode, const std::string& capability) {
    return ((mode & set_id_bits) == 0 || fchmod(to, mode & mode_bits) == 0) &&
           (capability.empty() ||
            set_attribute(to, capability_attribute, capability.data(), capability.size())) &&
           holds_privileges(to, mode, capability);
}

bool holds_privileges(int fd, mode_t mode, const std::string& capability) {
    struct stat now {};
    std::string held;
    return ((mode & set_id_bits) == 0 ||
            (fstat(fd, &now) == 0 && (now.st_mode & mode_bits) == (mode & mode_bits))) &&
           (capability.empty() ||
            (read_attribute(fd, capability_attribute, held) && held == capability));
}

bool in_group(gid_t group) {
    if (getegid() == group) return true;
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
    const int count = getgroups(static_cast<int>(groups.size()), groups.data());
    return count > 0 && std::ranges::find(groups.begin(), groups.begin() + count, group) !=
                            groups.begin() + count;
}
