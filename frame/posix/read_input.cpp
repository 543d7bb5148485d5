// The input read with the system's read(), one call a block: a C stream fills its whole request,
// read after read, and a pipe's writer waits meanwhile.
#include <unistd.h>

#include <cerrno>

#include "frame/files.h"

std::ptrdiff_t read_input(std::FILE* input, unsigned char* block, std::size_t size) {
    for (;;) {
        const ssize_t count = read(fileno(input), block, size);
        if (count >= 0 || errno != EINTR) return count;
    }
}
