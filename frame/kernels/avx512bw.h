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

    // Sixteen bytes at a time: each half shuffled by the step for its 8 bits of `keep`, the
    // second half's places moved on by 8, and both halves stored where they go.
    KERNEL_TARGET static unsigned char* store_compacted(const unsigned char* in, std::uint64_t keep,
                                                        unsigned char* out) {
        const __m128i low_bits = _mm_set1_epi8(0x7F);
        const __m128i second_half = _mm_set_epi64x(0x0808080808080808, 0);
        for (std::size_t k = first_kept_step(keep) & ~std::size_t{15};
             k < chunk_size && keep >> k != 0; k += 16) {
            const compaction_step& low = compaction_steps[keep >> k & 0xFF];
            const compaction_step& high = compaction_steps[keep >> (k + 8) & 0xFF];
            const __m128i places = _mm_add_epi8(
                _mm_set_epi64x(static_cast<long long>(std::bit_cast<std::uint64_t>(high.places)),
                               static_cast<long long>(std::bit_cast<std::uint64_t>(low.places))),
                second_half);
            const __m128i bytes =
                _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k)), low_bits);
            const __m128i shuffled = _mm_shuffle_epi8(bytes, places);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), shuffled);
            out += low.count;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                             _mm_unpackhi_epi64(shuffled, shuffled));
            out += high.count;
        }
        return out;
    }
};

#include "frame/kernels/block_loop.inc"
#undef KERNEL_TARGET

}  // namespace avx512bw
