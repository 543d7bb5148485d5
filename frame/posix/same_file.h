// Which file a status is of: one file has one inode on one device, under any name.
#pragma once

#include <sys/stat.h>

inline bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
