// The tables and bit steps of compaction, shared by the kernels that store a chunk's kept bytes
// together: eight bytes at a time by a byte shuffle (NEON, x86's PSHUFB, s390x's VPERM), or the
// even bytes of UTF-16 text packed first.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

// For each 8-bit mask of the bytes to keep of eight, the places of those bytes in their order
// (the rest 0), a byte each from the lowest, and their number: a byte shuffle by the places
// compacts the eight bytes. Apart, so that a mask indexes each table directly.
inline constexpr std::array<std::uint64_t, 256> compaction_places = []() {
    std::array<std::uint64_t, 256> places{};
    for (unsigned keep = 0; keep < places.size(); ++keep) {
        unsigned count = 0;
        for (unsigned k = 0; k < 8; ++k) {
            if ((keep >> k & 1) != 0) places[keep] |= std::uint64_t{k} << (8 * count++);
        }
    }
    return places;
}();

// As wide as a pointer, so that x86 adds a count to it straight from memory.
inline constexpr std::array<std::size_t, 256> compaction_counts = []() {
    std::array<std::size_t, 256> counts{};
    for (unsigned keep = 0; keep < counts.size(); ++keep) {
        counts[keep] = static_cast<std::size_t>(std::popcount(keep));
    }
    return counts;
}();

// A chunk of which no odd byte is kept, as in UTF-16 text where a NUL follows each character: its
// even bytes packed first leave half as many to compact.
constexpr std::uint64_t even_places = 0x5555555555555555;
constexpr bool keeps_even_bytes_alone(std::uint64_t keep) {
    return keep != 0 && (keep & ~even_places) == 0;
}

// The even bits of `keep` moved together, halving the distances between them in each round,
// until each 32 bits hold the 16 bits for the even bytes of 32 chunk bytes in their low half.
constexpr std::uint64_t even_bits_gathered(std::uint64_t keep) {
    keep = (keep | keep >> 1) & 0x3333333333333333;
    keep = (keep | keep >> 2) & 0x0F0F0F0F0F0F0F0F;
    keep = (keep | keep >> 4) & 0x00FF00FF00FF00FF;
    return (keep | keep >> 8) & 0x0000FFFF0000FFFF;
}

// compaction_places for the second 8 bytes of 16: each place moved on by 8, for a shuffle of
// sixteen bytes at once.
inline constexpr std::array<std::uint64_t, 256> second_half_places = [] {
    std::array<std::uint64_t, 256> places = compaction_places;
    for (std::uint64_t& step : places) step |= 0x0808080808080808;
    return places;
}();
