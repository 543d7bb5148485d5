// Four 16-byte steps with the z/Architecture vector facility and its first enhancements (z14,
// 2017), for s390x processors that have them: VBPERM gathers the flags of 16 bytes into a mask in
// one instruction, where z13 would sum weighted bytes, and current enterprise distributions
// build for z14 or later anyway. The rest of the build targets Debian's older baseline (z196),
// and GCC inlines no function of that baseline into one built for z14: so the kernel's vector
// steps alone are built for z14, as functions of their own that take and give plain values, and
// the block loop, with the kernel's choices and table look-ups, is the baseline's and calls them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/kernels/compaction.h"
#include "frame/kernels/contract.h"

namespace zvector {

#define KERNEL_TARGET
#define VECTOR_TARGET __attribute__((target("arch=z14")))

// The compiler's own vector types. Their elements lie in the register in the order of memory,
// the first byte leftmost, on this big-endian machine as byte shuffles count them.
using bytes16 = unsigned char __attribute__((vector_size(16)));
using doublewords = std::uint64_t __attribute__((vector_size(16)));

VECTOR_TARGET inline bytes16 load_reduced(const unsigned char* in) {
    bytes16 bytes;
    std::memcpy(&bytes, in, sizeof bytes);
    return bytes & 0x7F;
}

VECTOR_TARGET inline void store(unsigned char* out, bytes16 bytes) {
    std::memcpy(out, &bytes, sizeof bytes);
}

// VBPERM gathers the 16 bits that the bytes of its second operand number (bit 0 is the highest
// of the vector's first byte) into the low 16 bits of its first doubleword, the first byte's
// choice highest: numbering the high bits of the last byte to the first puts byte k in bit k.
// Each of the four answers is then moved to its 16 bits of the chunk's mask by a shuffle with
// the next, from the bytes 6 and 7 that hold it and the zero bytes around them.
VECTOR_TARGET inline std::uint64_t bit_mask(bytes16 first, bytes16 second, bytes16 third,
                                            bytes16 fourth) {
    const bytes16 last_to_first = {120, 112, 104, 96, 88, 80, 72, 64, 56, 48, 40, 32, 24, 16, 8, 0};
    const auto gathered = [&](bytes16 flags) VECTOR_TARGET {
        return reinterpret_cast<bytes16>(__builtin_s390_vbperm(flags, last_to_first));
    };
    const bytes16 low_half = {0, 0, 0, 0, 22, 23, 6, 7};
    const bytes16 high_half = {22, 23, 6, 7};
    const bytes16 halves = __builtin_shuffle(gathered(first), gathered(second), low_half) |
                           __builtin_shuffle(gathered(third), gathered(fourth), high_half);
    return reinterpret_cast<doublewords>(halves)[0];
}

// The special bytes over the 16 bytes of a vector, each as often.
inline constexpr auto special_bytes_over_a_vector = [] {
    std::array<unsigned char, 16> bytes{};
    for (std::size_t k = 0; k != bytes.size(); ++k) {
        bytes[k] = reduced_byte::special_bytes[k % reduced_byte::special_bytes.size()];
    }
    return bytes;
}();

VECTOR_TARGET inline void store_reduced(const unsigned char* in, unsigned char* out) {
    for (std::size_t k = 0; k < 4; ++k) store(out + 16 * k, load_reduced(in + 16 * k));
}

VECTOR_TARGET inline std::uint64_t store_reduced_chunk(const unsigned char* in,
                                                       unsigned char* out) {
    bytes16 c[4];
    for (std::size_t k = 0; k < 4; ++k) {
        c[k] = load_reduced(in + 16 * k);
        store(out + 16 * k, c[k]);
    }
    // VFAE with its result-type flag sets each byte that equals any byte of the second vector to
    // all ones: one instruction, as the compare for control bytes was.
    constexpr int result_type_mask = 4;
    bytes16 wanted;
    std::memcpy(&wanted, special_bytes_over_a_vector.data(), sizeof wanted);
    const auto special = [&](bytes16 bytes) VECTOR_TARGET {
        return reinterpret_cast<bytes16>(__builtin_s390_vfaeb(bytes, wanted, result_type_mask));
    };
    return bit_mask(special(c[0]), special(c[1]), special(c[2]), special(c[3]));
}

VECTOR_TARGET inline std::uint64_t matching(const unsigned char* in, unsigned char c) {
    const bytes16 value = bytes16{} + c;
    const auto flags = [&](std::size_t k) VECTOR_TARGET {
        return reinterpret_cast<bytes16>(load_reduced(in + 16 * k) == value);
    };
    return bit_mask(flags(0), flags(1), flags(2), flags(3));
}

// Which of the chunk's reduced bytes are each of `count` bytes, their masks stored in that order,
// from one load of the chunk.
template <std::size_t count>
VECTOR_TARGET void store_matching_each(const unsigned char* in, const unsigned char* bytes,
                                       std::uint64_t* masks) {
    bytes16 c[4];
    for (std::size_t k = 0; k < 4; ++k) c[k] = load_reduced(in + 16 * k);
    for (std::size_t k = 0; k < count; ++k) {
        const bytes16 value = bytes16{} + bytes[k];
        masks[k] = bit_mask(c[0] == value, c[1] == value, c[2] == value, c[3] == value);
    }
}

// The 16 bytes at `in`, reduced and shuffled by the places of two steps of compaction_places
// (those of the second moved on by 8): the bytes that the first keeps are stored from `out` on,
// and those of the second after the first's `first_count`.
VECTOR_TARGET inline void store_sixteen_compacted(const unsigned char* in,
                                                  std::uint64_t first_places,
                                                  std::uint64_t second_places,
                                                  std::size_t first_count, unsigned char* out) {
    // The places from their lowest byte, as the table holds them, in the order of memory.
    const doublewords places = {__builtin_bswap64(first_places), __builtin_bswap64(second_places)};
    const bytes16 second_half = {0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8};
    const doublewords shuffled = reinterpret_cast<doublewords>(
        __builtin_shuffle(load_reduced(in), reinterpret_cast<bytes16>(places) | second_half));
    std::memcpy(out, &shuffled[0], 8);
    std::memcpy(out + first_count, &shuffled[1], 8);
}

// The reduced bytes of every other place of the chunk, from `odd` on, stored packed: one shuffle
// (VPKH, on odd places) for each 32.
template <int odd>
VECTOR_TARGET void store_every_other(const unsigned char* in, unsigned char* out) {
    const bytes16 every_other = {odd,      odd + 2,  odd + 4,  odd + 6,  odd + 8,  odd + 10,
                                 odd + 12, odd + 14, odd + 16, odd + 18, odd + 20, odd + 22,
                                 odd + 24, odd + 26, odd + 28, odd + 30};
    for (std::size_t k = 0; k < chunk_size; k += 32) {
        store(out + k / 2,
              __builtin_shuffle(load_reduced(in + k), load_reduced(in + k + 16), every_other));
    }
}

struct kernel {
    static std::uint64_t store_reduced_chunk(const unsigned char* in, unsigned char* out) {
        return zvector::store_reduced_chunk(in, out);
    }

    static void store_reduced(const unsigned char* in, unsigned char* out) {
        zvector::store_reduced(in, out);
    }

    static std::uint64_t matching(const unsigned char* in, unsigned char c) {
        return zvector::matching(in, c);
    }

    static special_masks special_byte_masks(const unsigned char* in) {
        special_masks masks;
        store_matching_each<masks.size()>(in, reduced_byte::special_bytes.data(), masks.data());
        return masks;
    }

    // The bytes of `size` at `in` that `keep` marks, sixteen at a time. Every step is taken
    // whatever it keeps: a test for the steps that keep nothing cost more than it saved.
    template <std::size_t size>
    static unsigned char* store_compacted_by_shuffles(const unsigned char* in, std::uint64_t keep,
                                                      unsigned char* out) {
        // Written out: as a loop, its count and pointers were spilled around each step's call
        // (a NUL every fifth byte took 0.5 to 0.6 instructions a byte more).
#pragma GCC unroll 4
        for (std::size_t k = 0; k < size; k += 16) {
            const std::size_t first = keep >> k & 0xFF;
            const std::size_t second = keep >> (k + 8) & 0xFF;
            store_sixteen_compacted(in + k, compaction_places[first], compaction_places[second],
                                    compaction_counts[first], out);
            out += compaction_counts[first] + compaction_counts[second];
        }
        return out;
    }

    // The bytes of every other place, from `odd` on, that `keep` (shifted down by `odd`) marks:
    // packed, then compacted.
    template <int odd>
    static unsigned char* store_every_other(const unsigned char* in, std::uint64_t keep,
                                            unsigned char* out) {
        if (keep == even_places) {  // the usual chunk: characters and their NULs alone
            zvector::store_every_other<odd>(in, out);
            return out + chunk_size / 2;
        }
        alignas(16) unsigned char packed[chunk_size / 2];
        zvector::store_every_other<odd>(in, packed);
        const std::uint64_t gathered = even_bits_gathered(keep);
        return store_compacted_by_shuffles<sizeof packed>(
            packed, (gathered & 0xFFFF) | (gathered >> 32) << 16, out);
    }

    static unsigned char* store_compacted(const unsigned char* in, std::uint64_t keep,
                                          unsigned char* out) {
        if (keeps_even_bytes_alone(keep)) return store_every_other<0>(in, keep, out);
        // UTF-16 text whose characters fall on odd places.
        if (keeps_even_bytes_alone(keep >> 1) && (keep & 1) == 0) {
            return store_every_other<1>(in, keep >> 1, out);
        }
        return store_compacted_by_shuffles<chunk_size>(in, keep, out);
    }
};

#include "frame/kernels/block_loop.inc"
#undef VECTOR_TARGET
#undef KERNEL_TARGET

}  // namespace zvector
