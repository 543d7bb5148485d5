// Differential check of a table rule's block code. One fuzz input is converted by the rule's own
// block form, by every block loop this processor runs (on x86-64 the AVX-512BW one on SIMD
// Everywhere too) and by the rule's per-byte operation, each fed block by block as the frame
// feeds it, and every result must equal the target's plain per-byte conversion. Any difference
// aborts, so that the fuzzer keeps the input.
//
// A fuzz input is a header that says where the text is cut into blocks, then the text:
//   byte 0       its low 4 bits: the number k of block lengths that follow
//   bytes 1..k   block lengths, 0 to 255, taken in turn and again from the first until the text
//                ends; the text is one block when they are all 0 (or k is 0)
// Lengths of 128 and more give the vector loops whole chunks to work on; a length of 0 gives an
// empty block, which the frame passes at the end of a file whose size is a multiple of its block.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "frame/byte_rule.h"
#include "frame/kernels/block_loop_choice.h"
#include "tests/every_block_loop.h"
#include "tests/support/rule_conversion.h"

namespace differential {

struct fuzz_input {
    std::string text;
    std::vector<std::size_t> block_ends;  // the end of each block in `text`; the last is its size
};

inline fuzz_input split_input(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint8_t length_count_bits = 0x0F;
    const std::size_t length_count =
        size == 0 ? 0 : std::min<std::size_t>(data[0] & length_count_bits, size - 1);
    const std::size_t header = size == 0 ? 0 : 1 + length_count;
    const std::vector<std::size_t> lengths(data + std::min<std::size_t>(1, size), data + header);

    fuzz_input input;
    input.text.assign(reinterpret_cast<const char*>(data) + header, size - header);
    const std::size_t text_size = input.text.size();
    if (std::accumulate(lengths.begin(), lengths.end(), std::size_t{0}) == 0) {
        input.block_ends.assign(lengths.size(), 0);
        input.block_ends.push_back(text_size);
        return input;
    }
    for (std::size_t at = 0, k = 0; at < text_size; k = (k + 1) % lengths.size()) {
        at = std::min(at + lengths[k], text_size);
        input.block_ends.push_back(at);
    }
    if (input.block_ends.empty()) input.block_ends.push_back(0);  // no text: one empty block
    return input;
}

[[noreturn]] inline void fail(const char* form, const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: %s\n%s\n", form, what, detail.c_str());
    std::abort();
}

inline void require_equal(const char* form, const conversion& got, const conversion& expected) {
    if (!got.fault.empty()) fail(form, "impossible block result", got.fault);
    if (got.output != expected.output) {
        fail(form, "output differs",
             "expected " + printable(expected.output) + "\n     got " + printable(got.output));
    }
    if (got.messages != expected.messages) {
        fail(form, "messages differ",
             "expected " + printable(expected.messages) + "\n     got " + printable(got.messages));
    }
    if (got.consumed != expected.consumed || got.stopped != expected.stopped) {
        fail(form, "stop point differs",
             "expected " + std::to_string(expected.consumed) + (expected.stopped ? " stop" : "") +
                 "\n     got " + std::to_string(got.consumed) + (got.stopped ? " stop" : ""));
    }
}

// Checks every form of `Rule` against `expected`.
template <class Rule>
void check_every_form(const fuzz_input& input, const conversion& expected) {
    require_equal("per-byte convert()", convert_per_byte<Rule>(input.text), expected);

    const auto own_form = [](std::size_t, Rule& rule, const unsigned char* in, std::size_t n,
                             unsigned char* buffer, std::FILE* out) {
        return rule.convert_block(in, n, buffer, out);
    };
    require_equal("the rule's convert_block()",
                  convert_in_blocks<Rule>(input.text, input.block_ends, own_form), expected);

    const std::vector<named_block_loop<Rule>> runnable = every_block_loop<Rule>();
    for (const auto& candidate : runnable) {
        require_equal(
            candidate.name,
            convert_in_blocks<Rule>(input.text, input.block_ends, loop_form(candidate.loop)),
            expected);
    }

    // The rule's state is the same whichever loop left it: the loops take turns, block by block.
    const auto loops_in_turn = [&](std::size_t block, Rule& rule, const unsigned char* in,
                                   std::size_t n, unsigned char* buffer, std::FILE*) {
        return runnable[block % runnable.size()].loop(rule, in, n, buffer);
    };
    require_equal("loops in turn",
                  convert_in_blocks<Rule>(input.text, input.block_ends, loops_in_turn), expected);
}

// One fuzz input, checked against `by_table`, the target's plain per-byte conversion.
template <class Rule>
int check_input(const std::uint8_t* data, std::size_t size,
                conversion (*by_table)(const std::string& text)) {
    const fuzz_input input = split_input(data, size);
    check_every_form<Rule>(input, by_table(input.text));
    return 0;
}

}  // namespace differential
