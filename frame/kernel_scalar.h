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
// are control bytes (below 0x20): one bit per byte, the first byte in the lowest bit. Every byte
// that the rules treat apart is a control byte; the few other control bytes (TAB, say) cost the
// block loop only a look in the table.
constexpr std::size_t chunk_size = 64;
constexpr unsigned char first_printable = 0x20;

namespace scalar {

inline std::uint64_t store_reduced_chunk(const unsigned char* in, unsigned char* out) {
    std::uint64_t controls = 0;
    for (std::size_t k = 0; k < chunk_size; ++k) {
        out[k] = reduced_byte::reduce(in[k]);
        if (out[k] < first_printable) controls |= std::uint64_t{1} << k;
    }
    return controls;
}

#define KERNEL_TARGET
#include "frame/block_loop.inc"
#undef KERNEL_TARGET

}  // namespace scalar
