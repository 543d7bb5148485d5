#include "frame/posix/standard_output.h"

#include <fcntl.h>
#include <unistd.h>

#include "frame/posix/same_file.h"

bool is_standard_output(const struct stat& output) {
    struct stat standard {};
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    return flags != -1 && (flags & O_ACCMODE) != O_RDONLY && fstat(STDOUT_FILENO, &standard) == 0 &&
           same_file(standard, output);
}
