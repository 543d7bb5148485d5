// Four 16-byte steps with SSE2, which every x86-64 processor has.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "frame/kernels/contract.h"
#include "frame/kernels/scalar.h"

namespace sse2 {

#define KERNEL_TARGET

struct kernel {
    static __m128i load_reduced(const unsigned char* in) {
        return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
                             _mm_set1_epi8(0x7F));
    }

    // Answers which of the 16 reduced bytes `c` are special: SSE2 has no byte shuffle to look
    // them up by, so one compare each.
    static unsigned special_in_sixteen(__m128i c) {
        __m128i found = _mm_setzero_si128();
        for (const unsigned char special : reduced_byte::special_bytes) {
            found =
                _mm_or_si128(found, _mm_cmpeq_epi8(c, _mm_set1_epi8(static_cast<char>(special))));
        }
        return static_cast<unsigned>(_mm_movemask_epi8(found));
    }

    template <class Special>
    [[gnu::always_inline]] static std::uint64_t store_reduced_chunk(const unsigned char* in,
                                                                    unsigned char* out,
                                                                    Special special_in_sixteen) {
        std::uint64_t special = 0;
        for (std::size_t k = 0; k < chunk_size; k += 16) {
            const __m128i c = load_reduced(in + k);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), c);
            special |= std::uint64_t{special_in_sixteen(c)} << k;
        }
        return special;
    }

    static std::uint64_t store_reduced_chunk(const unsigned char* in, unsigned char* out) {
        return store_reduced_chunk(in, out, special_in_sixteen);
    }

    static std::uint64_t matching(const unsigned char* in, unsigned char c) {
        const __m128i value = _mm_set1_epi8(static_cast<char>(c));
        std::uint64_t found = 0;
        for (std::size_t k = 0; k < chunk_size; k += 16) {
            const auto equal = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(load_reduced(in + k), value)));
            found |= std::uint64_t{equal} << k;
        }
        return found;
    }

    // SSE2 has no byte shuffle.
    static unsigned char* store_compacted(const unsigned char* in, std::uint64_t keep,
                                          unsigned char* out) {
        return scalar::kernel::store_compacted(in, keep, out);
    }
};

#include "frame/kernels/block_loop.inc"
#undef KERNEL_TARGET

}  // namespace sse2
