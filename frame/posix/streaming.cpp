// The text streamed through pipes as through files: each pipe widened to hold a block, the
// input read with the system's read(), one call a block.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "frame/block_size.h"
#include "frame/files.h"
#include "frame/posix/platform.h"

namespace {

void widen_if_a_pipe(std::FILE* stream, std::size_t size) {
    struct stat status {};
    if (fstat(fileno(stream), &status) == 0 && S_ISFIFO(status.st_mode)) {
        widen_pipe(fileno(stream), size);  // else it streams as it is, a piece a wait
    }
}

}  // namespace

void widen_pipes(std::FILE* input, std::FILE* output) {
    widen_if_a_pipe(input, block_size);
    widen_if_a_pipe(output, 2 * block_size);
}

// A C stream fills its whole request, read after read, and a pipe's writer waits meanwhile.
std::ptrdiff_t read_input(std::FILE* input, unsigned char* block, std::size_t size) {
    for (;;) {
        const ssize_t count = read(fileno(input), block, size);
        if (count >= 0 || errno != EINTR) return count;
    }
}
