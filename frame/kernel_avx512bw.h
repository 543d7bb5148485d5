// One 64-byte step with AVX-512BW, whose compares give the bit mask directly; the lookup is the
// AVX2 kernel's.
#pragma once

#include <immintrin.h>

#include "frame/kernel_scalar.h"

namespace avx512bw {

#define KERNEL_TARGET __attribute__((target("avx512f,avx512bw")))

KERNEL_TARGET inline std::uint64_t store_reduced_chunk(const unsigned char* in,
                                                       unsigned char* out) {
    const __m512i low_bits = _mm512_set1_epi8(0x7F);
    const __m512i table = _mm512_loadu_si512(reduced_byte::nul_lf_cr_by_low_bits.data());
    const __m512i sub = _mm512_set1_epi8(reduced_byte::sub);
    const __m512i c = _mm512_and_si512(_mm512_loadu_si512(in), low_bits);
    _mm512_storeu_si512(out, c);
    return _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(table, c), c) |
           _mm512_cmpeq_epi8_mask(c, sub);
}

#include "frame/block_loop.inc"
#undef KERNEL_TARGET

}  // namespace avx512bw
