// A folder opened for search alone, by POSIX's O_SEARCH, which the C library may lack: then a
// folder that this process may not read cannot be opened.
#include <fcntl.h>

#include <cerrno>

#include "frame/posix/platform.h"

int open_folder_name(int at, const char* path) {
#if defined(O_SEARCH)
    return openat(at, path, O_SEARCH | O_DIRECTORY | O_CLOEXEC);
#else
    (void)at;
    (void)path;
    errno = EACCES;
    return -1;
#endif
}
