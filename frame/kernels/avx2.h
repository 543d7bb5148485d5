// Two 32-byte steps with AVX2; the block loop around them uses BMI1 and BMI2 bit operations.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "frame/kernels/compaction.h"
#include "frame/kernels/contract.h"

namespace avx2 {

#define KERNEL_TARGET __attribute__((target("avx2,bmi,bmi2")))

#include "frame/kernels/shuffle_compaction.inc"

// Each control byte repeated over a vector, for the compares to read as they are.
alignas(32) inline constexpr auto control_byte_vectors = [] {
    std::array<std::array<unsigned char, 32>, first_printable> vectors{};
    unsigned char c = 0;
    for (auto& vector : vectors) vector.fill(c++);
    return vectors;
}();

struct kernel {
    // Stores the 32 reduced bytes of in[0, 32) and answers which are special bytes.
    KERNEL_TARGET static std::uint32_t store_reduced_half(const unsigned char* in,
                                                          unsigned char* out) {
        const __m256i c = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)),
                                           _mm256_set1_epi8(0x7F));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), c);
        const __m256i table = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(special_at_half.data())));
        const __m256i looked_up =
            _mm256_shuffle_epi8(table, _mm256_avg_epu8(c, _mm256_setzero_si256()));
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(looked_up, c)));
    }

    KERNEL_TARGET static std::uint64_t store_reduced_chunk(const unsigned char* in,
                                                           unsigned char* out) {
        return store_reduced_half(in, out) | std::uint64_t{store_reduced_half(in + 32, out + 32)}
                                                 << 32;
    }

    // The rules look for control bytes, whose vectors are read from memory by the compare
    // itself: built in a register, as the compiler builds them, they were built again in every
    // chunk.
    KERNEL_TARGET static std::uint32_t matching_half(const unsigned char* in, unsigned char c) {
        const __m256i reduced = _mm256_and_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), _mm256_set1_epi8(0x7F));
        const auto* vectors = control_byte_vectors.data();
        asm("" : "+r"(vectors));  // read, not folded back into a constant
        const __m256i wanted =
            c < first_printable
                ? _mm256_load_si256(reinterpret_cast<const __m256i*>(vectors[c].data()))
                : _mm256_set1_epi8(static_cast<char>(c));
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(reduced, wanted)));
    }

    KERNEL_TARGET static std::uint64_t matching(const unsigned char* in, unsigned char c) {
        return matching_half(in, c) | std::uint64_t{matching_half(in + 32, c)} << 32;
    }

    KERNEL_TARGET static unsigned char* store_compacted(const unsigned char* in, std::uint64_t keep,
                                                        unsigned char* out) {
        return store_compacted_by_shuffles(in, keep, out);
    }
};

#include "frame/kernels/block_loop.inc"
#undef KERNEL_TARGET

}  // namespace avx2
