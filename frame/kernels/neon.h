// Four 16-byte steps with NEON (Advanced SIMD), which every AArch64 processor has.
#pragma once

#include <arm_neon.h>

#include <cstdint>

#include "frame/kernels/contract.h"

namespace neon {

#define KERNEL_TARGET

struct kernel {
    static std::uint64_t store_reduced_chunk(const unsigned char* in, unsigned char* out) {
        const uint8x16x4_t raw = vld1q_u8_x4(in);
        const uint8x16_t low_bits = vdupq_n_u8(0x7F);
        const uint8x16x4_t c = {{vandq_u8(raw.val[0], low_bits), vandq_u8(raw.val[1], low_bits),
                                 vandq_u8(raw.val[2], low_bits), vandq_u8(raw.val[3], low_bits)}};
        vst1q_u8_x4(out, c);
        // NEON has no byte mask: each control byte keeps the bit of its place within 8 bytes,
        // and three rounds of pairwise adds sum each 8 bytes into one byte of the answer.
        const uint8x16_t printable = vdupq_n_u8(first_printable);
        constexpr std::uint8_t place_bits[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                 1, 2, 4, 8, 16, 32, 64, 128};
        const uint8x16_t places = vld1q_u8(place_bits);
        const auto flagged = [&](uint8x16_t bytes) {
            return vandq_u8(vcltq_u8(bytes, printable), places);
        };
        const uint8x16_t halves = vpaddq_u8(vpaddq_u8(flagged(c.val[0]), flagged(c.val[1])),
                                            vpaddq_u8(flagged(c.val[2]), flagged(c.val[3])));
        return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(halves, halves)), 0);
    }
};

#include "frame/kernels/block_loop.inc"
#undef KERNEL_TARGET

}  // namespace neon
