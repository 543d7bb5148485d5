#include "frame/run_converter.h"

#include <cstdlib>
#include <cstring>

#include "frame/block_size.h"
#include "frame/files.h"
#include "frame/messages.h"

namespace {

// Static, so a run touches no heap and its memory does not grow with the file. The output block
// holds a whole converted input block: at most two bytes per input byte.
unsigned char input_block[block_size];
unsigned char output_block[2 * block_size];

// Feeds the input through the rule until the input ends or the rule stops. False when reading
// or writing failed. `unchanged`, when it starts true, stays so while every block comes out as
// it went in and the rule has not stopped before the input's end; starting false, no block is
// compared.
bool convert_stream(std::FILE* in, std::FILE* out, byte_rule& rule, bool& unchanged) {
    // Unbuffered, the output takes each converted block in one write: through its buffer a
    // block's write came in two or three. Standard output keeps its buffer for the messages,
    // also when it is the output.
    if (out != stdout) std::setvbuf(out, nullptr, _IONBF, 0);
    widen_pipes(in, out);
    for (;;) {
        const std::ptrdiff_t got = read_input(in, input_block, block_size);
        if (got < 0) return false;
        if (got == 0) return true;
        const auto n = static_cast<std::size_t>(got);
        const block_result done = rule.convert_block(input_block, n, output_block, out);
        unchanged = unchanged && !done.stop && done.produced == n &&
                    std::memcmp(output_block, input_block, n) == 0;
        // A block's messages reach standard output before its text reaches the output, which
        // may be the same file: each warning before the line end it is about, "EOF" before the
        // text that ends there. A failure shows in the error state, which the run asks at its
        // end.
        std::fflush(stdout);
        if (std::fwrite(output_block, 1, done.produced, out) != done.produced || std::ferror(out)) {
            return false;
        }
        if (done.stop) return true;
    }
}

}  // namespace

int run_converter(int argc, char** argv, const char* description, byte_rule& rule) {
    reserve_standard_streams();
    if (argc < 3) {
        print_message("Syntax: %s infile outfile\n", argc > 0 ? argv[0] : "");
        std::fputs(description, stdout);
        std::exit(1);
    }
    std::FILE* in = open_input(argv[1]);
    if (in == nullptr) {
        print_message("Cannot open input file %s\n", argv[1]);
        std::exit(2);
    }
    output_file out;
    if (!open_output(in, argv[1], argv[2], out)) {
        print_message("Cannot open output file %s\n", argv[2]);
        std::exit(3);
    }
    // Only a file converted in place can be left as it is.
    out.unchanged = out.in_place != nullptr;
    bool converted = convert_stream(in, out.stream, rule, out.unchanged);
    std::fclose(in);
    // The warnings are part of the result: a run that could not print them has not succeeded,
    // and does not replace a file converted in place.
    converted = std::fflush(stdout) == 0 && !std::ferror(stdout) && converted;
    return close_output(out, converted) && converted ? 0 : -1;
}
