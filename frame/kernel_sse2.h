// Four 16-byte steps with SSE2, which every x86-64 processor has.
#pragma once

#include <emmintrin.h>

#include "frame/kernel_scalar.h"

namespace sse2 {

inline std::uint64_t store_reduced_chunk(const unsigned char* in, unsigned char* out) {
    const __m128i low_bits = _mm_set1_epi8(0x7F);
    const __m128i nul = _mm_setzero_si128();
    const __m128i lf = _mm_set1_epi8(reduced_byte::lf);
    const __m128i cr = _mm_set1_epi8(reduced_byte::cr);
    const __m128i sub = _mm_set1_epi8(reduced_byte::sub);
    std::uint64_t special = 0;
    for (std::size_t k = 0; k < chunk_size; k += 16) {
        const __m128i c =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k)), low_bits);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), c);
        const __m128i found =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, nul), _mm_cmpeq_epi8(c, lf)),
                         _mm_or_si128(_mm_cmpeq_epi8(c, cr), _mm_cmpeq_epi8(c, sub)));
        special |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(found))} << k;
    }
    return special;
}

#define KERNEL_TARGET
#include "frame/block_loop.inc"
#undef KERNEL_TARGET

}  // namespace sse2
