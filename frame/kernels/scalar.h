// The reference kernel, one byte at a time: every other kernel must give what it gives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/kernels/contract.h"
#include "frame/reduced_byte.h"

namespace scalar {

#define KERNEL_TARGET

struct kernel {
    static std::uint64_t store_reduced_chunk(const unsigned char* in, unsigned char* out) {
        std::uint64_t controls = 0;
        for (std::size_t k = 0; k < chunk_size; ++k) {
            out[k] = reduced_byte::reduce(in[k]);
            if (out[k] < first_printable) controls |= std::uint64_t{1} << k;
        }
        return controls;
    }
};

#include "frame/kernels/block_loop.inc"
#undef KERNEL_TARGET

}  // namespace scalar
