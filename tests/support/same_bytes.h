// Byte strings compared for the tests. A file of megabytes printed whole when it differs buries
// the difference: a failure shows where the two part and a few bytes on either side.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// Up to `count` bytes of `bytes` from `from` on, as a C string literal spells them.
inline std::string spelled(std::string_view bytes, std::size_t from, std::size_t count) {
    std::string spelling;
    for (const char c : bytes.substr(std::min(from, bytes.size()), count)) {
        if (c == '\n') {
            spelling += "\\n";
        } else if (c == '\r') {
            spelling += "\\r";
        } else if (c == '"' || c == '\\') {
            spelling += {'\\', c};
        } else if (c >= ' ' && c <= '~') {
            spelling += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
            spelling += escaped;
        }
    }
    return spelling;
}

// Whether `got` holds the bytes of `expected`; if not, the first offset at which they differ,
// both lengths, and the bytes around that offset in each.
inline testing::AssertionResult same_bytes(std::string_view got, std::string_view expected) {
    const std::size_t at =
        static_cast<std::size_t>(std::ranges::mismatch(got, expected).in1 - got.begin());
    if (at == got.size() && at == expected.size()) return testing::AssertionSuccess();
    constexpr std::size_t around = 16;
    const std::size_t from = at - std::min(at, around);
    return testing::AssertionFailure()
           << "they differ first at offset " << at << "; " << got.size() << " bytes, "
           << expected.size() << " expected; from offset " << from << ":\n       got \""
           << spelled(got, from, 2 * around) << "\"\n  expected \""
           << spelled(expected, from, 2 * around) << "\"";
}
