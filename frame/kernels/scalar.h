// The reference kernel, one byte at a time: every other kernel must give what it gives.
#pragma once

#include <bit>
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
            if (!reduced_byte::is_ordinary(in[k])) controls |= std::uint64_t{1} << k;
        }
        return controls;
    }

    static std::uint64_t matching(const unsigned char* in, unsigned char c) {
        std::uint64_t found = 0;
        for (std::size_t k = 0; k < chunk_size; ++k) {
            if (reduced_byte::reduce(in[k]) == c) found |= std::uint64_t{1} << k;
        }
        return found;
    }

    static unsigned char* store_compacted(const unsigned char* in, std::uint64_t keep,
                                          unsigned char* out) {
        for (; keep != 0; keep &= keep - 1) {
            *out++ = reduced_byte::reduce(in[std::countr_zero(keep)]);
        }
        return out;
    }
};

#include "frame/kernels/block_loop.inc"
#undef KERNEL_TARGET

}  // namespace scalar
