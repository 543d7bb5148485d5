// Four 16-byte steps with NEON (Advanced SIMD), which every AArch64 processor has.
#pragma once

#include <arm_neon.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "frame/kernels/compaction.h"
#include "frame/kernels/contract.h"

namespace neon {

#define KERNEL_TARGET

// NEON has no byte mask: each flagged byte keeps the bit of its place within 8 bytes, and three
// rounds of pairwise adds sum each 8 bytes into one byte of the answer.
inline std::uint64_t bit_mask(const uint8x16x4_t& flags) {
    constexpr std::uint8_t place_bits[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                             1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t places = vld1q_u8(place_bits);
    const auto placed = [&](uint8x16_t f) {
        return vandq_u8(f, places);
    };
    const uint8x16_t halves = vpaddq_u8(vpaddq_u8(placed(flags.val[0]), placed(flags.val[1])),
                                        vpaddq_u8(placed(flags.val[2]), placed(flags.val[3])));
    return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(halves, halves)), 0);
}

// The same answer for a chunk loaded dealt out, byte 4i + v to lane i of vector v (vld4q_u8):
// the four flags of each lane shifted into its top four bits in their order, copied to the
// bottom four, and two lanes' halves narrowed into a byte. Fewer steps than the adds.
inline std::uint64_t bit_mask_dealt_out(const uint8x16x4_t& flags) {
    const uint8x16_t first_two = vsriq_n_u8(flags.val[1], flags.val[0], 1);
    const uint8x16_t last_two = vsriq_n_u8(flags.val[3], flags.val[2], 1);
    const uint8x16_t four = vsriq_n_u8(last_two, first_two, 2);
    const uint8x16_t twice = vsriq_n_u8(four, four, 4);
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(twice), 4)), 0);
}

inline uint8x16x4_t reduced(uint8x16x4_t raw) {
    const uint8x16_t low_bits = vdupq_n_u8(0x7F);
    return {{vandq_u8(raw.val[0], low_bits), vandq_u8(raw.val[1], low_bits),
             vandq_u8(raw.val[2], low_bits), vandq_u8(raw.val[3], low_bits)}};
}

// Stores the bytes of `bytes` that the 16 bits of `keep` mark, in their order: both halves looked
// up at once by the places for their 8 bits each, and stored where they go.
inline unsigned char* store_sixteen_compacted(uint8x16_t bytes, std::uint64_t keep,
                                              unsigned char* out) {
    const std::size_t low = keep & 0xFF;
    const std::size_t high = keep >> 8 & 0xFF;
    const uint8x16_t places =
        vcombine_u8(vcreate_u8(compaction_places[low]), vcreate_u8(second_half_places[high]));
    const uint8x16_t compacted = vqtbl1q_u8(bytes, places);
    vst1_u8(out, vget_low_u8(compacted));
    out += compaction_counts[low];
    vst1q_lane_u64(reinterpret_cast<std::uint64_t*>(out), vreinterpretq_u64_u8(compacted), 1);
    out += compaction_counts[high];
    return out;
}

struct kernel {
    static std::uint64_t store_reduced_chunk(const unsigned char* in, unsigned char* out) {
        const uint8x16x4_t c = reduced(vld1q_u8_x4(in));
        // Stored a vector at a time: one store of four takes four registers in a row, which
        // cost four copies a chunk, since the lookup below still reads the four.
        for (std::size_t k = 0; k < 4; ++k) vst1q_u8(out + 16 * k, c.val[k]);
        // A lookup past the table's 32 bytes gives 0, which no byte it is asked for equals.
        const uint8x16x2_t table = vld1q_u8_x2(special_at_low_bits.data());
        const auto special = [&](uint8x16_t bytes) {
            return vceqq_u8(vqtbl2q_u8(table, bytes), bytes);
        };
        return bit_mask(
            {{special(c.val[0]), special(c.val[1]), special(c.val[2]), special(c.val[3])}});
    }

    static void store_reduced(const unsigned char* in, unsigned char* out) {
        vst1q_u8_x4(out, reduced(vld1q_u8_x4(in)));
    }

    // Only the compacting form asks, for several bytes of each chunk, which it loads once.
    static std::uint64_t matching(const unsigned char* in, unsigned char c) {
        const uint8x16x4_t raw = vld4q_u8(in);
        if (c == 0) {  // a NUL has none of the low seven bits set: one test, no reducing first
            const uint8x16_t low_bits = vdupq_n_u8(0x7F);
            return ~bit_mask_dealt_out(
                {{vtstq_u8(raw.val[0], low_bits), vtstq_u8(raw.val[1], low_bits),
                  vtstq_u8(raw.val[2], low_bits), vtstq_u8(raw.val[3], low_bits)}});
        }
        const uint8x16x4_t dealt = reduced(raw);
        const uint8x16_t value = vdupq_n_u8(c);
        return bit_mask_dealt_out({{vceqq_u8(dealt.val[0], value), vceqq_u8(dealt.val[1], value),
                                    vceqq_u8(dealt.val[2], value), vceqq_u8(dealt.val[3], value)}});
    }

    // The bytes of every other place, from the first or, if `odd`, the second on, that `keep`
    // (shifted down by one if `odd`) marks: those of each 32 unzipped by the load, then compacted.
    static unsigned char* store_every_other(const unsigned char* in, bool odd, std::uint64_t keep,
                                            unsigned char* out) {
        const uint8x16_t low_bits = vdupq_n_u8(0x7F);
        const uint8x16_t from_odd = vdupq_n_u8(odd ? 0xFF : 0);
        const auto every_other_of = [&](const unsigned char* bytes) {
            const uint8x16x2_t unzipped = vld2q_u8(bytes);
            return vandq_u8(vbslq_u8(from_odd, unzipped.val[1], unzipped.val[0]), low_bits);
        };
        const uint8x16_t first = every_other_of(in);
        const uint8x16_t second = every_other_of(in + 32);
        if (keep == even_places) {  // the usual chunk: characters and their NULs alone
            vst1q_u8(out, first);
            vst1q_u8(out + 16, second);
            return out + 32;
        }
        const std::uint64_t gathered = even_bits_gathered(keep);
        out = store_sixteen_compacted(first, gathered, out);
        return store_sixteen_compacted(second, gathered >> 32, out);
    }

    // Inlined into the block loop, which keeps the constants in registers: a call cost some 20
    // instructions a chunk.
    [[gnu::always_inline]] static unsigned char* store_compacted(const unsigned char* in,
                                                                 std::uint64_t keep,
                                                                 unsigned char* out) {
        // UTF-16 text, whose characters fall on even places or on odd ones (and a chunk that keeps
        // nothing). One step for both: two brought the block loop's compacting step to the edge of
        // what the compiler inlines, past which a NUL every fifth byte cost half as much again.
        const bool odd = (keep & even_places) == 0;
        const std::uint64_t every_other = odd ? keep >> 1 : keep;
        if ((every_other & ~even_places) == 0) return store_every_other(in, odd, every_other, out);
        // Every step is taken whatever it keeps: a test for the steps that keep nothing cost more
        // than it saved. A loop, which the compiler weighs before unrolling it: written out four
        // times, the steps made the block loop's compacting step too big to inline.
        const uint8x16x4_t bytes = reduced(vld1q_u8_x4(in));
        for (std::size_t k = 0; k < 4; ++k) {
            out = store_sixteen_compacted(bytes.val[k], keep >> 16 * k, out);
        }
        return out;
    }
};

#include "frame/kernels/block_loop.inc"
#undef KERNEL_TARGET

}  // namespace neon
