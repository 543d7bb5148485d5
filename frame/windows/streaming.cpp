// The text streamed as before: pipes as they are, the input read through its C stream, a whole
// block a call. The stream's own state says when the input ended or failed.
#include "frame/files.h"

std::ptrdiff_t read_input(std::FILE* input, unsigned char* block, std::size_t size) {
    if (std::ferror(input)) return -1;
    if (std::feof(input)) return 0;
    const std::size_t count = std::fread(block, 1, size, input);
    return count == 0 && std::ferror(input) ? -1 : static_cast<std::ptrdiff_t>(count);
}
