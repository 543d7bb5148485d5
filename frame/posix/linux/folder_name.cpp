// A folder opened by name only, as Linux does it.
#include <fcntl.h>

#include "frame/posix/platform.h"

int open_folder_name(int at, const char* path) {
    return openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}
