// One 64-byte step with AVX-512BW, whose compares give the bit mask directly.
#pragma once

#include <immintrin.h>

#include "frame/kernel_scalar.h"

namespace avx512bw {

#define KERNEL_TARGET __attribute__((target("avx512f,avx512bw")))

KERNEL_TARGET inline std::uint64_t store_reduced_chunk(const unsigned char* in,
                                                       unsigned char* out) {
    const __m512i c = _mm512_and_si512(_mm512_loadu_si512(in), _mm512_set1_epi8(0x7F));
    _mm512_storeu_si512(out, c);
    return _mm512_cmplt_epu8_mask(c, _mm512_set1_epi8(static_cast<char>(first_printable)));
}

#include "frame/block_loop.inc"
#undef KERNEL_TARGET

}  // namespace avx512bw
