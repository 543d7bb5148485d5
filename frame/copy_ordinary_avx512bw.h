// 64 bytes a step with AVX-512BW, whose compares give bit masks directly.
#pragma once

#include <immintrin.h>

#include "frame/copy_ordinary_scalar.h"

namespace avx512bw {

#define KERNEL_TARGET __attribute__((target("avx512f,avx512bw")))

KERNEL_TARGET inline std::size_t copy_ordinary(const unsigned char* in, std::size_t n,
                                               unsigned char* out) {
    const __m512i low_bits = _mm512_set1_epi8(0x7F);
    const __m512i table = _mm512_loadu_si512(reduced_byte::nul_lf_cr_by_low_bits.data());
    const __m512i sub = _mm512_set1_epi8(reduced_byte::sub);
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        __m512i c = _mm512_and_si512(_mm512_loadu_si512(in + i), low_bits);
        _mm512_storeu_si512(out + i, c);
        __mmask64 special = _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(table, c), c) |
                            _mm512_cmpeq_epi8_mask(c, sub);
        if (special != 0) return i + static_cast<std::size_t>(__builtin_ctzll(special));
    }
    return i + scalar::copy_ordinary(in + i, n - i, out + i);
}

#include "frame/block_loop.inc"
#undef KERNEL_TARGET

}  // namespace avx512bw
