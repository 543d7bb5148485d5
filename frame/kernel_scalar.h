// The reference kernel, and the one every processor without a vector kernel uses.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "frame/reduced_byte.h"
#include "frame/run_converter.h"

// Every kernel reads one chunk of raw input, stores its reduced bytes and answers which of them
// are not ordinary: one bit per byte, the first byte in the lowest bit.
constexpr std::size_t chunk_size = 64;

namespace scalar {

inline std::uint64_t store_reduced_chunk(const unsigned char* in, unsigned char* out) {
    std::uint64_t special = 0;
    for (std::size_t k = 0; k < chunk_size; ++k) {
        out[k] = reduced_byte::reduce(in[k]);
        if (!reduced_byte::is_ordinary(in[k])) special |= std::uint64_t{1} << k;
    }
    return special;
}

#define KERNEL_TARGET
#include "frame/block_loop.inc"
#undef KERNEL_TARGET

}  // namespace scalar
