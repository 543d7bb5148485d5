// 16 bytes a step with SSE2, which every x86-64 processor has.
#pragma once

#include <emmintrin.h>

#include "frame/copy_ordinary_scalar.h"

namespace sse2 {

inline std::size_t copy_ordinary(const unsigned char* in, std::size_t n, unsigned char* out) {
    const __m128i low_bits = _mm_set1_epi8(0x7F);
    const __m128i nul = _mm_setzero_si128();
    const __m128i lf = _mm_set1_epi8(reduced_byte::lf);
    const __m128i cr = _mm_set1_epi8(reduced_byte::cr);
    const __m128i sub = _mm_set1_epi8(reduced_byte::sub);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i c = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), low_bits);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), c);
        __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, nul), _mm_cmpeq_epi8(c, lf)),
                                       _mm_or_si128(_mm_cmpeq_epi8(c, cr), _mm_cmpeq_epi8(c, sub)));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    return i + scalar::copy_ordinary(in + i, n - i, out + i);
}

#define KERNEL_TARGET
#include "frame/block_loop.inc"
#undef KERNEL_TARGET

}  // namespace sse2
