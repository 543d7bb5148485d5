// 32 bytes a step with AVX2.
#pragma once

#include <immintrin.h>

#include "frame/copy_ordinary_scalar.h"

namespace avx2 {

#define KERNEL_TARGET __attribute__((target("avx2")))

KERNEL_TARGET inline std::size_t copy_ordinary(const unsigned char* in, std::size_t n,
                                               unsigned char* out) {
    const __m256i low_bits = _mm256_set1_epi8(0x7F);
    const __m256i table = _mm256_loadu_si256(
        reinterpret_cast<const __m256i*>(reduced_byte::nul_lf_cr_by_low_bits.data()));
    const __m256i sub = _mm256_set1_epi8(reduced_byte::sub);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i c = _mm256_and_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)), low_bits);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), c);
        __m256i special = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, c), c),
                                          _mm256_cmpeq_epi8(c, sub));
        unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(special));
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    return i + scalar::copy_ordinary(in + i, n - i, out + i);
}

#include "frame/block_loop.inc"
#undef KERNEL_TARGET

}  // namespace avx2
