// The command frame shared by both converters: checks the command line, opens the input and the
// output, feeds every input byte, high bit cleared, to the program's byte rule, closes both files
// and turns the outcome into the exit status.
#pragma once

#include <cstddef>
#include <cstdio>

// The frame reads and converts the input in blocks of at most this size (a pipe gives less a
// read), and an in-place run copies a file back in pieces of it. Converting 256 MiB of CR LF
// text in /dev/shm took, relative to 256 KiB (median of 15 paired runs): 64 KiB 1.06,
// 128 KiB 1.02, 512 KiB 1.00, 1 MiB 0.99. Larger blocks gain about 1% for three times the memory.
inline constexpr std::size_t block_size = 256 * 1024;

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
                                       unsigned char* buffer, std::FILE* out);

protected:
    byte_rule() = default;
    byte_rule(const byte_rule&) = default;
    byte_rule& operator=(const byte_rule&) = default;
    ~byte_rule() = default;
};

// Runs one conversion from argv[1] to argv[2]. Returns 0 on success and -1 when reading, writing
// or closing failed; ends the process itself with status 1, 2 or 3 on a usage or open error.
int run_converter(int argc, char** argv, const char* description, byte_rule& rule);
