// Both conversions work on reduced bytes: the input byte with its high bit cleared. Four values
// are treated apart by the rules; every other reduced byte is ordinary and is copied as it is.
#pragma once

#include <array>
#include <cstddef>

namespace reduced_byte {

constexpr unsigned char nul = 0x00;
constexpr unsigned char lf = 0x0A;
constexpr unsigned char cr = 0x0D;
constexpr unsigned char sub = 0x1A;  // Ctrl-Z, the MS-DOS end-of-text mark

constexpr unsigned char reduce(unsigned char raw) { return raw & 0x7F; }

constexpr std::array<bool, 256> ordinary_raw_bytes = [] {
    std::array<bool, 256> table{};
    for (std::size_t raw = 0; raw < table.size(); ++raw) {
        unsigned char c = reduce(static_cast<unsigned char>(raw));
        table[raw] = c != nul && c != lf && c != cr && c != sub;
    }
    return table;
}();

// True when the raw input byte reduces to an ordinary byte.
constexpr bool is_ordinary(unsigned char raw) { return ordinary_raw_bytes[raw]; }

// For the vector kernels' shuffle lookup by the low four bits of a reduced byte, repeated for
// every 16-byte lane: NUL, LF and CR differ in those bits, so the entry is the one of them
// that has those low bits, or 0xFF (which no reduced byte equals). SUB shares LF's low bits and
// is compared on its own.
constexpr std::array<unsigned char, 64> nul_lf_cr_by_low_bits = [] {
    std::array<unsigned char, 64> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        std::size_t low = i % 16;
        table[i] = low == nul || low == lf || low == cr ? static_cast<unsigned char>(low) : 0xFF;
    }
    return table;
}();

}  // namespace reduced_byte
