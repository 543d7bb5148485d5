// Which file a status is of: one file has one inode on one device, under any name.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

inline bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The name `name` in `folder` leads to the file whose status is `status`, not through a link.
inline bool leads_to(int folder, const char* name, const struct stat& status) {
    struct stat named {};
    return fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(named, status);
}
