// Both conversions work on reduced bytes: the input byte with its high bit cleared. Four values
// are treated apart by the rules; every other reduced byte is ordinary and is copied as it is.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

namespace reduced_byte {

constexpr unsigned char nul = 0x00;
constexpr unsigned char lf = 0x0A;
constexpr unsigned char cr = 0x0D;
constexpr unsigned char sub = 0x1A;  // Ctrl-Z, the MS-DOS end-of-text mark

constexpr std::array<unsigned char, 4> special_bytes = {nul, lf, cr, sub};

constexpr unsigned char reduce(unsigned char raw) { return raw & 0x7F; }

constexpr bool is_special(unsigned char reduced) {
    return std::ranges::find(special_bytes, reduced) != special_bytes.end();
}

constexpr std::array<bool, 256> ordinary_raw_bytes = []() {
    std::array<bool, 256> table{};
    for (std::size_t raw = 0; raw < table.size(); ++raw) {
        table[raw] = !is_special(reduce(static_cast<unsigned char>(raw)));
    }
    return table;
}();

// True when the raw input byte reduces to an ordinary byte.
constexpr bool is_ordinary(unsigned char raw) { return ordinary_raw_bytes[raw]; }

}  // namespace reduced_byte
