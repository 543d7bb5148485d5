// The reference kernel, and the one every processor without a vector kernel uses.
#pragma once

#include <cstddef>

#include "frame/reduced_byte.h"
#include "frame/run_converter.h"

namespace scalar {

// Copies the reduced form of the ordinary bytes that begin in[0, n) to `out` and returns how
// many there are. Every kernel answers exactly this; vector kernels may also write garbage
// anywhere in out[answer, n).
inline std::size_t copy_ordinary(const unsigned char* in, std::size_t n, unsigned char* out) {
    for (std::size_t i = 0; i < n; ++i) {
        if (!reduced_byte::is_ordinary(in[i])) return i;
        out[i] = reduced_byte::reduce(in[i]);
    }
    return n;
}

#define KERNEL_TARGET
#include "frame/block_loop.inc"
#undef KERNEL_TARGET

}  // namespace scalar
