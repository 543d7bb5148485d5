// Eight 8-byte words with plain 64-bit integer operations, for every processor without a vector
// kernel here; exact on little- and big-endian machines alike.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/kernels/contract.h"

namespace swar {

#define KERNEL_TARGET

constexpr std::uint64_t each_byte(unsigned char c) { return 0x0101010101010101u * c; }
constexpr std::uint64_t high_bits = each_byte(0x80);

// Bits 8k + 7 of `flags` go to bits k of the answer, byte k being the one at the lowest address.
// The multiplier shifts each of those bits to its own place in the top byte, which no other
// product reaches and no carry disturbs; where byte k lies in the word depends on the byte order.
inline std::uint64_t gather_high_bits(std::uint64_t flags) {
    constexpr std::uint64_t little_endian_gather = 0x0102040810204080;
    constexpr std::uint64_t big_endian_gather = 0x8040201008040201;
    constexpr std::uint64_t gather =
        std::endian::native == std::endian::little ? little_endian_gather : big_endian_gather;
    return ((flags >> 7) * gather) >> 56;
}

struct kernel {
    static std::uint64_t store_reduced_chunk(const unsigned char* in, unsigned char* out) {
        // Adding 0x60 to a reduced byte (below 0x80) sets its high bit exactly when it is
        // printable, and carries into no other byte.
        constexpr std::uint64_t to_high_bit = each_byte(0x80 - first_printable);
        std::uint64_t controls = 0;
        for (std::size_t k = 0; k < chunk_size; k += 8) {
            std::uint64_t word;
            std::memcpy(&word, in + k, 8);
            word &= ~high_bits;
            std::memcpy(out + k, &word, 8);
            controls |= gather_high_bits(~(word + to_high_bit) & high_bits) << k;
        }
        return controls;
    }
};

#include "frame/kernels/block_loop.inc"
#undef KERNEL_TARGET

}  // namespace swar
