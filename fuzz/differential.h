// Differential check of a table rule's block code. One fuzz input is converted by the rule's own
// block form, by every block loop this processor runs (on x86-64 the AVX-512BW one on SIMD
// Everywhere too) and by the rule's per-byte operation, each fed block by block as the frame
// feeds it, and every result must equal the target's plain per-byte conversion. Any difference aborts, so that the fuzzer keeps the input.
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
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "frame/kernels/block_loops.h"
#include "frame/run_converter.h"
#include "tests/every_block_loop.h"

namespace differential {

// What a conversion of the whole input gave.
struct conversion {
    std::string output;
    std::string messages;
    std::size_t consumed = 0;  // text bytes read, the stopping one included
    bool stopped = false;      // the rule ended the text
};

// A stream that collects what is written to it, for the output and the rule's messages.
class memory_stream {
public:
    memory_stream() : stream_(::open_memstream(&bytes_, &size_)) {
        if (stream_ == nullptr) std::abort();
    }
    ~memory_stream() {
        std::fclose(stream_);
        std::free(bytes_);
    }
    memory_stream(const memory_stream&) = delete;
    memory_stream& operator=(const memory_stream&) = delete;

    std::FILE* get() const { return stream_; }
    std::string text() {
        std::fflush(stream_);
        return {bytes_, size_};
    }

private:
    char* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};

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

inline std::string printable(const std::string& bytes) {
    constexpr std::size_t shown = 200;
    std::string text;
    char hex[5];
    for (std::size_t i = 0; i < bytes.size() && i < shown; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            text.push_back(static_cast<char>(c));
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            text += hex;
        }
    }
    if (bytes.size() > shown) text += "... (" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

[[noreturn]] inline void fail(const char* form, const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: %s\n%s\n", form, what, detail.c_str());
    std::abort();
}

inline void require_equal(const char* form, const conversion& got, const conversion& expected) {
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

// Feeds the text to one fresh rule block by block, as the frame does: each block in a buffer of
// its exact size and an output buffer of twice that, so that the sanitizer sees any access past
// either; what the block form put in the buffer goes to the output after what it wrote there
// itself; nothing more is fed after a stop.
template <class Rule, class MakeRule, class ConvertBlock>
conversion convert_in_blocks(const char* form, const fuzz_input& input, MakeRule make_rule,
                             ConvertBlock convert_block) {
    memory_stream output;
    memory_stream messages;
    Rule rule = make_rule(messages.get());
    conversion result;
    std::size_t start = 0;
    for (std::size_t block = 0; block < input.block_ends.size(); ++block) {
        const std::size_t n = input.block_ends[block] - start;
        const std::unique_ptr<unsigned char[]> in(new unsigned char[n]);
        const std::unique_ptr<unsigned char[]> buffer(new unsigned char[2 * n]);
        std::memcpy(in.get(), input.text.data() + start, n);
        const block_result done =
            convert_block(block, rule, in.get(), n, buffer.get(), output.get());
        const bool consistent =
            done.stop ? done.consumed >= 1 && done.consumed <= n : done.consumed == n;
        if (!consistent || done.produced > 2 * n) {
            fail(form, "impossible block result",
                 "block of " + std::to_string(n) + " bytes: consumed " +
                     std::to_string(done.consumed) + ", produced " + std::to_string(done.produced) +
                     (done.stop ? ", stop" : ""));
        }
        std::fwrite(buffer.get(), 1, done.produced, output.get());
        result.consumed = start + done.consumed;
        if (done.stop) {
            result.stopped = true;
            break;
        }
        start += n;
    }
    result.output = output.text();
    result.messages = messages.text();
    return result;
}

// The rule's per-byte operation, one reduced byte after the other.
template <class Rule, class MakeRule>
conversion convert_per_byte(const fuzz_input& input, MakeRule make_rule) {
    memory_stream output;
    memory_stream messages;
    Rule rule = make_rule(messages.get());
    conversion result;
    for (const char raw : input.text) {
        ++result.consumed;
        if (!rule.convert(static_cast<unsigned char>(raw) & 0x7F, output.get())) {
            result.stopped = true;
            break;
        }
    }
    result.output = output.text();
    result.messages = messages.text();
    return result;
}

// Checks every form of `Rule` against `expected`. `make_rule(messages)` makes a fresh rule
// whose warnings go to `messages`.
template <class Rule, class MakeRule>
void check_every_form(const fuzz_input& input, const conversion& expected, MakeRule make_rule) {
    require_equal("per-byte convert()", convert_per_byte<Rule>(input, make_rule), expected);

    const auto own_form = [](std::size_t, Rule& rule, const unsigned char* in, std::size_t n,
                             unsigned char* buffer, std::FILE* out) {
        return rule.convert_block(in, n, buffer, out);
    };
    require_equal("the rule's convert_block()",
                  convert_in_blocks<Rule>("the rule's convert_block()", input, make_rule, own_form),
                  expected);

    const std::vector<named_block_loop<Rule>> runnable = every_block_loop<Rule>();
    for (const auto& candidate : runnable) {
        const auto one_loop = [&](std::size_t, Rule& rule, const unsigned char* in, std::size_t n,
                                  unsigned char* buffer, std::FILE*) {
            return candidate.loop(rule, in, n, buffer);
        };
        require_equal(candidate.name,
                      convert_in_blocks<Rule>(candidate.name, input, make_rule, one_loop),
                      expected);
    }

    // The rule's state is the same whichever loop left it: the loops take turns, block by block.
    const auto loops_in_turn = [&](std::size_t block, Rule& rule, const unsigned char* in,
                                   std::size_t n, unsigned char* buffer, std::FILE*) {
        return runnable[block % runnable.size()].loop(rule, in, n, buffer);
    };
    require_equal("loops in turn",
                  convert_in_blocks<Rule>("loops in turn", input, make_rule, loops_in_turn),
                  expected);
}

}  // namespace differential
