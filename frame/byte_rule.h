// What a rule is to the frame: a conversion one reduced byte at a time, and the same conversion
// a block of raw input at a time. The kernels, the tests and the fuzz targets build on it alone,
// apart from the command loop that feeds it files.
#pragma once

#include <cstddef>
#include <cstdio>

#include "frame/reduced_byte.h"

// What one call of a rule's block form did.
struct block_result {
    std::size_t consumed;  // input bytes taken, the stopping byte included
    std::size_t produced;  // bytes written to the output buffer
    bool stop;             // the rule ended the text: read no further
};

// A conversion, defined one reduced byte (0..127) at a time by convert().
class byte_rule {
public:
    // Writes what the byte calls for to `out`; answers true to read on, false to stop.
    virtual bool convert(int reduced, std::FILE* out) = 0;

    // Converts the raw input bytes in[0, n) exactly as convert() does, one reduced byte after the
    // other, however the input is cut into blocks. The bytes go either into `buffer` (room for
    // 2 * n), which the frame then writes to `out`, or straight to `out`. This form calls
    // convert(); a rule may replace it with a faster one.
    virtual block_result convert_block(const unsigned char* in, std::size_t n,
                                       unsigned char* /*buffer*/, std::FILE* out) {
        for (std::size_t i = 0; i < n; ++i) {
            if (!convert(reduced_byte::reduce(in[i]), out)) return {i + 1, 0, true};
        }
        return {n, 0, false};
    }

    // True where convert_block() puts every byte into `buffer`, none straight to `out`: the frame
    // then sees each block's text before any of it is written, and makes a file converted in
    // place only once that text differs from the input.
    virtual bool fills_buffer() const { return false; }

protected:
    byte_rule() = default;
    byte_rule(const byte_rule&) = default;
    byte_rule& operator=(const byte_rule&) = default;
    ~byte_rule() = default;
};
