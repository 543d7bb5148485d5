// Eight 8-byte words with plain 64-bit integer operations, for every processor without a vector
// kernel here; exact on little- and big-endian machines alike.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/kernels/compaction.h"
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

// Bit 8j + k goes to bit 8(7 - k) + 7 - j, in three rounds as above.
inline std::uint64_t flipped_about_antidiagonal(std::uint64_t bits) {
    std::uint64_t swapped = bits ^ (bits << 36);
    bits ^= 0xF0F0F0F00F0F0F0F & (swapped ^ (bits >> 36));
    swapped = 0xCCCC0000CCCC0000 & (bits ^ (bits << 18));
    bits ^= swapped ^ (swapped >> 18);
    swapped = 0xAA00AA00AA00AA00 & (bits ^ (bits << 9));
    return bits ^ swapped ^ (swapped >> 9);
}

// How a word is compacted, for each 8-bit mask of its bytes to keep: the high bit of each byte
// to drop, and the number kept. A word that keeps none drops none: its store is overwritten.
struct word_compaction {
    std::uint64_t dropped;
    std::uint64_t kept;
};
inline constexpr std::array<word_compaction, 256> word_compactions = []() {
    std::array<word_compaction, 256> compactions{};
    for (unsigned kept = 1; kept < compactions.size(); ++kept) {
        for (unsigned k = 0; k < 8; ++k) {
            if ((kept >> k & 1) == 0) compactions[kept].dropped |= std::uint64_t{0x80} << 8 * k;
        }
        compactions[kept].kept = static_cast<unsigned>(std::popcount(kept));
    }
    return compactions;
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
    static constexpr bool flags_every_control_byte = true;

    // Every control byte flagged: in text, the words that hold one hold a line end, and finding
    // the special bytes in them took 0.75 instructions a byte more on s390x, where the loop passes
    // over the others for 0.06. The words go through in the machine's own byte order, which the
    // flags of their control bytes then follow: on a big-endian machine byte j of a word is its
    // bits 56 - 8j to 63 - 8j, and the matrix comes out turned half round, which the flip about the
    // other diagonal puts right.
    static std::uint64_t store_reduced_chunk(const unsigned char* in, unsigned char* out) {
        constexpr bool big_endian = std::endian::native == std::endian::big;
        std::uint64_t flags = 0;  // bit 8j + k (8(7 - j) + 7 - k on a big-endian machine)
        for (std::size_t k = 0; k < chunk_size / 8; ++k) {
            std::uint64_t word;
            std::memcpy(&word, in + 8 * k, sizeof word);
            word &= ~high_bits;
            std::memcpy(out + 8 * k, &word, sizeof word);
            flags |= control_high_bits(word) >> (big_endian ? k : 7 - k);
        }
        return big_endian ? flipped_about_antidiagonal(flags) : transposed(flags);
    }

    // Inlined into the block loop, where its calls for one chunk share the scan of its words.
    // Most words of text hold no control byte but NULs, if any: the others are looked for only
    // in the words that hold some.
    [[gnu::always_inline]] static std::uint64_t matching(const unsigned char* in, unsigned char c) {
        if (c > 0x7F) return 0;  // no reduced byte
        if (c >= first_printable) return bytes_equal_to(in, c);
        const chunk_controls controls = controls_of(in);
        if (c == reduced_byte::nul) return controls.nuls;
        std::uint64_t found = 0;
        for (unsigned words = controls.other_words; words != 0; words &= words - 1) {
            const auto k = static_cast<std::size_t>(std::countr_zero(words));
            const std::uint64_t differences = (load_word(in + 8 * k) & ~high_bits) ^ each_byte(c);
            found |= gathered_high_bits((high_bits - differences) & high_bits) << 8 * k;
        }
        return found;
    }

    // The chunk's bytes equal to `c`, below 0x80. Subtracting a reduced byte XOR c from 0x80
    // leaves the high bit set exactly when it is 0, and borrows from no other byte.
    static std::uint64_t bytes_equal_to(const unsigned char* in, unsigned char c) {
        std::uint64_t flags = 0;  // bit 8j + k: byte j of word k is c
        for (std::size_t k = 0; k < chunk_size / 8; ++k) {
            const std::uint64_t differences = (load_word(in + 8 * k) & ~high_bits) ^ each_byte(c);
            flags |= ((high_bits - differences) & high_bits) >> (7 - k);
        }
        return transposed(flags);
    }

    struct chunk_controls {
        std::uint64_t nuls;    // one bit per byte, as `matching` answers
        unsigned other_words;  // bit k: word k holds a control byte other than NUL
    };

    [[gnu::always_inline]] static chunk_controls controls_of(const unsigned char* in) {
        std::uint64_t nuls = 0;            // bit 8j + k: byte j of word k is a NUL
        std::uint64_t other_controls = 0;  // the same for the other control bytes
        for (std::size_t k = 0; k < chunk_size / 8; ++k) {
            const std::uint64_t word = load_word(in + 8 * k) & ~high_bits;
            const std::uint64_t nul_bits = (high_bits - word) & high_bits;
            nuls |= nul_bits >> (7 - k);
            other_controls |= (control_high_bits(word) ^ nul_bits) >> (7 - k);
        }
        other_controls |= other_controls >> 32;
        other_controls |= other_controls >> 16;
        other_controls |= other_controls >> 8;
        return {transposed(nuls), static_cast<unsigned>(other_controls & 0xFF)};
    }

    // The bytes of `word` but those whose high bit `dropped` sets, moved down together: each
    // byte to drop, from the highest down, has the bytes above it moved down over it.
    static std::uint64_t compacted_word(std::uint64_t word, std::uint64_t dropped) {
        while (dropped != 0) {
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
            const word_compaction& compaction = word_compactions[keep >> 8 * k & 0xFF];
            store_word(out, compacted_word(load_word(in + 8 * k), compaction.dropped) & ~high_bits);
            out += compaction.kept;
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
            const auto kept =
                static_cast<unsigned char>(gathered >> (k / 16 % 2 * 8 + k / 32 * 32));
            if (kept == 0) continue;
            const word_compaction& compaction = word_compactions[kept];
            store_word(
                out, compacted_word(packed_word(k) | packed_word(k + 8) << 32, compaction.dropped));
            out += compaction.kept;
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
