// The SSE2 steps, with SSSE3's byte shuffle to compact: for x86-64 processors without AVX2.
#pragma once

#include <tmmintrin.h>

#include <cstdint>

#include "frame/kernels/compaction.h"
#include "frame/kernels/contract.h"
#include "frame/kernels/sse2.h"

namespace ssse3 {

#define KERNEL_TARGET __attribute__((target("ssse3")))

#include "frame/kernels/shuffle_compaction.inc"

struct kernel {
    // The special bytes looked up by a byte shuffle (contract.h, special_at_half).
    KERNEL_TARGET static std::uint64_t store_reduced_chunk(const unsigned char* in,
                                                           unsigned char* out) {
        const __m128i table =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(special_at_half.data()));
        return sse2::kernel::store_reduced_chunk(in, out, [&](__m128i c) KERNEL_TARGET {
            const __m128i looked_up = _mm_shuffle_epi8(table, _mm_avg_epu8(c, _mm_setzero_si128()));
            return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(looked_up, c)));
        });
    }

    KERNEL_TARGET static std::uint64_t matching(const unsigned char* in, unsigned char c) {
        return sse2::kernel::matching(in, c);
    }

    KERNEL_TARGET static unsigned char* store_compacted(const unsigned char* in, std::uint64_t keep,
                                                        unsigned char* out) {
        return store_compacted_by_shuffles(in, keep, out);
    }
};

#include "frame/kernels/block_loop.inc"
#undef KERNEL_TARGET

}  // namespace ssse3
