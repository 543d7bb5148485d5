#include "frame/run_converter.h"

#include <cstdint>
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

[[noreturn]] void refuse_output(const char* path) {
    print_message("Cannot open output file %s\n", path);
    std::exit(3);
}

// Unbuffered, the output takes each converted block in one write: through its buffer a block's
// write came in two or three. Standard output keeps its buffer for the messages, also when it is
// the output.
void write_unbuffered(std::FILE* out) {
    if (out != stdout) std::setvbuf(out, nullptr, _IONBF, 0);
}

// The text differs from the input from the block at `offset` on: an output left unmade so far is
// made now, or refused as at its opening. False when it could not be made whole.
bool open_changed(std::FILE* in, output_file& out, std::uint64_t offset, const char* path) {
    out.unchanged = false;
    const changed_output changed = open_changed_output(in, out, offset);
    if (changed == changed_output::refused) refuse_output(path);
    if (changed == changed_output::made) write_unbuffered(out.stream);
    return changed == changed_output::made;
}

// Feeds the input through the rule until the input ends or the rule stops. False when reading
// or writing failed. An output left `unchanged` gets nothing while every block comes out as it
// went in and the rule has not stopped before the input's end; at the first other block it is
// made. A rule that may write straight to the stream has it made before its first block.
bool convert_stream(std::FILE* in, output_file& out, byte_rule& rule, const char* path) {
    if (!out.unchanged) write_unbuffered(out.stream);
    if (out.unchanged && !rule.fills_buffer() && !open_changed(in, out, 0, path)) return false;
    for (std::uint64_t offset = 0;;) {
        const std::ptrdiff_t got = read_input(in, input_block, block_size);
        if (got < 0) return false;
        if (got == 0) return true;
        const auto n = static_cast<std::size_t>(got);
        const block_result done = rule.convert_block(input_block, n, output_block, out.stream);
        if (out.unchanged &&
            (done.stop || done.produced != n || std::memcmp(output_block, input_block, n) != 0)) {
            if (!open_changed(in, out, offset, path)) return false;
        }
        offset += n;
        // A block's messages reach standard output before its text reaches the output, which
        // may be the same file: each warning before the line end it is about, "EOF" before the
        // text that ends there. A failure shows in the error state, which the run asks at its
        // end.
        std::fflush(stdout);
        if (!out.unchanged &&
            (std::fwrite(output_block, 1, done.produced, out.stream) != done.produced ||
             std::ferror(out.stream))) {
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
    if (!open_output(in, argv[1], argv[2], out)) refuse_output(argv[2]);
    bool converted = convert_stream(in, out, rule, argv[2]);
    std::fclose(in);
    // The warnings are part of the result: a run that could not print them has not succeeded,
    // and does not replace a file converted in place.
    converted = std::fflush(stdout) == 0 && !std::ferror(stdout) && converted;
    return close_output(out, converted) && converted ? 0 : -1;
}
