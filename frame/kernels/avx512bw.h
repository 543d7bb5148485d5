// One 64-byte step with AVX-512BW, whose compares give the bit mask directly.
#pragma once

#include <cstdint>

#include "frame/kernels/contract.h"

#if defined(AVX512BW_ON_SIMDE)
// The tests build this kernel once more on SIMD Everywhere, which has declared the same
// intrinsics and does their work with narrower instructions, so that it runs on any x86-64
// processor. It lives in a namespace of its own, lest the two builds meet at link time.
namespace avx512bw_on_simde {
#define KERNEL_TARGET
#else
#include <immintrin.h>
namespace avx512bw {
#define KERNEL_TARGET __attribute__((target("avx512f,avx512bw")))
#endif

#include "frame/kernels/shuffle_compaction.inc"

struct kernel {
    KERNEL_TARGET static std::uint64_t store_reduced_chunk(const unsigned char* in,
                                                           unsigned char* out) {
        const __m512i c = _mm512_and_si512(_mm512_loadu_si512(in), _mm512_set1_epi8(0x7F));
        _mm512_storeu_si512(out, c);
        return _mm512_cmplt_epu8_mask(c, _mm512_set1_epi8(static_cast<char>(first_printable)));
    }

    KERNEL_TARGET static std::uint64_t matching(const unsigned char* in, unsigned char c) {
        const __m512i reduced = _mm512_and_si512(_mm512_loadu_si512(in), _mm512_set1_epi8(0x7F));
        return _mm512_cmpeq_epi8_mask(reduced, _mm512_set1_epi8(static_cast<char>(c)));
    }

    KERNEL_TARGET static unsigned char* store_compacted(const unsigned char* in, std::uint64_t keep,
                                                        unsigned char* out) {
        return store_compacted_by_shuffles(in, keep, out);
    }
};

#include "frame/kernels/block_loop.inc"
#undef KERNEL_TARGET

}  // namespace avx512bw
