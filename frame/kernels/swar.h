// Eight 8-byte words with plain 64-bit integer operations, for every processor without a vector
// kernel here; exact on little- and big-endian machines alike.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/kernels/contract.h"

namespace swar {

#define KERNEL_TARGET

constexpr std::uint64_t each_byte(unsigned char c) { return 0x0101010101010101u * c; }
constexpr std::uint64_t high_bits = each_byte(0x80);

// Words are little-endian numbers on every machine, so that byte k of a word is its bits 8k to
// 8k + 7. A big-endian processor swaps the bytes as it loads and stores (s390x in the same one
// instruction).
inline std::uint64_t load_word(const unsigned char* in) {
    std::uint64_t word;
    std::memcpy(&word, in, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

inline void store_word(unsigned char* out, std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    std::memcpy(out, &word, sizeof word);
}

// Bit 8j + k goes to bit 8k + j: the 8 by 8 bit matrix whose rows are the bytes, transposed in
// three rounds that each swap the off-diagonal halves of 2 by 2, 4 by 4 and 8 by 8 blocks.
inline std::uint64_t transposed(std::uint64_t bits) {
    std::uint64_t swapped = (bits ^ (bits >> 7)) & 0x00AA00AA00AA00AA;
    bits ^= swapped ^ (swapped << 7);
    swapped = (bits ^ (bits >> 14)) & 0x0000CCCC0000CCCC;
    bits ^= swapped ^ (swapped << 14);
    swapped = (bits ^ (bits >> 28)) & 0x00000000F0F0F0F0;
    return bits ^ swapped ^ (swapped << 28);
}

// For each 8-bit mask of the bytes of a word to keep, the high bit of each byte to drop.
inline constexpr std::array<std::uint64_t, 256> dropped_high_bits = [] {
    std::array<std::uint64_t, 256> dropped{};
    for (unsigned kept = 0; kept < dropped.size(); ++kept) {
        for (unsigned k = 0; k < 8; ++k) {
            if ((kept >> k & 1) == 0) dropped[kept] |= std::uint64_t{0x80} << 8 * k;
        }
    }
    return dropped;
}();

// The high bit of each control byte of a word of reduced bytes: subtracting a byte below 0x80
// from 0x9F leaves the high bit set exactly when the byte is below 0x20, and borrows from no
// other byte.
constexpr std::uint64_t control_high_bits(std::uint64_t reduced) {
    return (each_byte(0x80 + first_printable - 1) - reduced) & high_bits;
}

// Bit k: the high bit of byte k. Multiplying moves each high bit to its own place in the top
// byte, and no two of the partial products meet.
constexpr std::uint64_t gathered_high_bits(std::uint64_t high_bits_only) {
    return high_bits_only * 0x0002040810204081 >> 56;
}

struct kernel {
    static std::uint64_t store_reduced_chunk(const unsigned char* in, unsigned char* out) {
        std::uint64_t flags = 0;  // bit 8j + k: byte j of word k is a control byte
        for (std::size_t k = 0; k < chunk_size / 8; ++k) {
            const std::uint64_t word = load_word(in + 8 * k) & ~high_bits;
            store_word(out + 8 * k, word);
            flags |= control_high_bits(word) >> (7 - k);
        }
        return transposed(flags);
    }

    // Inlined into the block loop, whose calls for the special bytes of one chunk then share a
    // single pass over its words.
    [[gnu::always_inline]] static std::uint64_t matching(const unsigned char* in,
                                                         unsigned char c) {
        for (std::size_t i = 0; i < reduced_byte::special_bytes.size(); ++i) {
            if (c == reduced_byte::special_bytes[i]) return special_masks(in)[i];
        }
        return bytes_equal_to(in, c);
    }

    // The chunk's bytes equal to `c`, each in the high bit of its place in its word. Subtracting
    // a reduced byte XOR c (below 0x80) from 0x80 leaves the high bit set exactly when it is 0,
    // and borrows from no other byte.
    [[gnu::always_inline]] static std::uint64_t bytes_equal_to(const unsigned char* in,
                                                                unsigned char c) {
        std::uint64_t flags = 0;  // bit 8j + k: byte j of word k is c
        for (std::size_t k = 0; k < chunk_size / 8; ++k) {
            const std::uint64_t differences = (load_word(in + 8 * k) & ~high_bits) ^ each_byte(c);
            flags |= ((high_bits - differences) & high_bits) >> (7 - k);
        }
        return transposed(flags);
    }

    // Which of the chunk's bytes are each of the special bytes, in their order. In most words
    // of text the only control bytes are NULs, if any: the others are looked for only in the
    // words that hold some.
    [[gnu::always_inline]] static std::array<std::uint64_t, reduced_byte::special_bytes.size()>
    special_masks(const unsigned char* in) {
        static_assert(reduced_byte::special_bytes[0] == reduced_byte::nul);
        std::uint64_t nuls = 0;            // bit 8j + k: byte j of word k is a NUL
        std::uint64_t other_controls = 0;  // the same for the other control bytes
        for (std::size_t k = 0; k < chunk_size / 8; ++k) {
            const std::uint64_t word = load_word(in + 8 * k) & ~high_bits;
            const std::uint64_t nul_bits = (high_bits - word) & high_bits;
            nuls |= nul_bits >> (7 - k);
            other_controls |= (control_high_bits(word) ^ nul_bits) >> (7 - k);
        }
        std::array<std::uint64_t, reduced_byte::special_bytes.size()> masks{transposed(nuls)};
        // Bit k: word k holds another control byte.
        other_controls |= other_controls >> 32;
        other_controls |= other_controls >> 16;
        other_controls |= other_controls >> 8;
        for (unsigned words = other_controls & 0xFF; words != 0; words &= words - 1) {
            const auto k = static_cast<std::size_t>(std::countr_zero(words));
            const std::uint64_t word = load_word(in + 8 * k) & ~high_bits;
            for (std::size_t i = 1; i < masks.size(); ++i) {
                const std::uint64_t differences = word ^ each_byte(reduced_byte::special_bytes[i]);
                masks[i] |= gathered_high_bits((high_bits - differences) & high_bits) << 8 * k;
            }
        }
        return masks;
    }

    // The bytes of `word` that `kept` marks, moved down together: each byte to drop, from the
    // highest down, has the bytes above it moved down over it.
    static std::uint64_t compacted_word(std::uint64_t word, unsigned char kept) {
        for (std::uint64_t dropped = dropped_high_bits[kept]; dropped != 0;) {
            // The bytes below the highest one to drop.
            const std::uint64_t below = ~std::uint64_t{0} >> 8 >> std::countl_zero(dropped);
            word = (word >> 8) ^ ((word ^ (word >> 8)) & below);
            dropped &= below;
        }
        return word;
    }

    // The reduced bytes that `keep` marks among the chunk's, compacted a word at a time. A
    // word's store may carry bytes past those it keeps, which the next word or later output
    // overwrites.
    static unsigned char* store_kept(const unsigned char* in, std::uint64_t keep,
                                     unsigned char* out) {
#pragma GCC unroll 8
        for (std::size_t k = 0; k < chunk_size / 8; ++k) {
            const auto kept = static_cast<unsigned char>(keep >> 8 * k);
            if (kept == 0) continue;
            store_word(out, compacted_word(load_word(in + 8 * k), kept) & ~high_bits);
            out += compaction_counts[kept];
        }
        return out;
    }

    // The bytes of every other place, from `odd` on, that `keep` (shifted down by `odd`) marks:
    // those of each two words moved together into one, then compacted.
    template <int odd>
    static unsigned char* store_every_other(const unsigned char* in, std::uint64_t keep,
                                            unsigned char* out) {
        const auto packed_word = [&](std::size_t k) {
            std::uint64_t word = load_word(in + k) >> 8 * odd & 0x007F007F007F007F;
            word = (word | word >> 8) & 0x0000FFFF0000FFFF;
            return (word | word >> 16) & 0xFFFFFFFF;
        };
        if (keep == even_places) {  // the usual chunk: characters and their NULs alone
            for (std::size_t k = 0; k < chunk_size; k += 16) {
                store_word(out + k / 2, packed_word(k) | packed_word(k + 8) << 32);
            }
            return out + chunk_size / 2;
        }
        const std::uint64_t gathered = even_bits_gathered(keep);
        for (std::size_t k = 0; k < chunk_size; k += 16) {
            // The bits of this word's bytes: 8 of the 16 that each half of `gathered` holds.
            const auto kept = static_cast<unsigned char>(gathered >> (k / 16 % 2 * 8 + k / 32 * 32));
            if (kept == 0) continue;
            store_word(out, compacted_word(packed_word(k) | packed_word(k + 8) << 32, kept));
            out += compaction_counts[kept];
        }
        return out;
    }

    static unsigned char* store_compacted(const unsigned char* in, std::uint64_t keep,
                                          unsigned char* out) {
        if (keeps_even_bytes_alone(keep)) return store_every_other<0>(in, keep, out);
        // UTF-16 text whose characters fall on odd places.
        if (keeps_even_bytes_alone(keep >> 1) && (keep & 1) == 0) {
            return store_every_other<1>(in, keep >> 1, out);
        }
        return store_kept(in, keep, out);
    }
};

#include "frame/kernels/block_loop.inc"
#undef KERNEL_TARGET

}  // namespace swar
