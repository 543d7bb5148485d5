// The input read with the system's read(), one call a block, from a pipe as from a file.
#include <unistd.h>

#include <cerrno>

#include "frame/files.h"

// A C stream fills its whole request, read after read, and a pipe's writer waits meanwhile.
std::ptrdiff_t read_input(std::FILE* input, unsigned char* block, std::size_t size) {
    for (;;) {
        const ssize_t count = read(fileno(input), block, size);
        if (count >= 0 || errno != EINTR) return count;
    }
}
