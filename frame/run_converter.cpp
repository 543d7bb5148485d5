#include "frame/run_converter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "frame/block_size.h"
#include "frame/files.h"
#include "frame/messages.h"

namespace {

// Static, so a run touches no heap and its memory does not grow with the file. The output block
// holds a whole converted input block: at most two bytes per input byte. Each starts a cache line,
// so that no 64-byte chunk is read across two: where the link left the input 32 bytes off, NULs
// alone took 1.03 to 1.05 times as long.
alignas(64) unsigned char input_block[block_size];
alignas(64) unsigned char output_block[2 * block_size];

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

// The text differs from the input after its first `matched` bytes: an output left unmade so far is
// made now, or refused as at its opening. False when it could not be made whole.
bool open_changed(std::FILE* in, output_file& out, std::uint64_t matched, const char* path) {
    out.unchanged = false;
    const changed_output changed = open_changed_output(in, out, matched);
    if (changed == changed_output::refused) refuse_output(path);
    if (changed == changed_output::made) write_unbuffered(out.stream);
    return changed == changed_output::made;
}

// The input's bytes that the converted text has not yet matched: a rule may hold a byte back
// until the next one comes (unix-to-msdos writes a CR only with the LF after it), so that a text
// left as it was can come out a byte behind at a block's end.
struct unmatched_input {
    unsigned char bytes[2] = {};
    std::size_t count = 0;
};

// Whether the block's converted bytes `produced` go on equal to the input, which was `unmatched`
// before this block's input `read`; `unmatched` then holds what is left unmatched. The converted
// text so far is then the input's start, but for those last bytes.
bool keeps_to_input(const unsigned char* read, std::size_t n, const unsigned char* produced,
                    std::size_t size, unmatched_input& unmatched) {
    const std::size_t pending = unmatched.count + n;
    if (size > pending || pending - size > sizeof unmatched.bytes) return false;
    const std::size_t from_unmatched = size < unmatched.count ? size : unmatched.count;
    if (std::memcmp(produced, unmatched.bytes, from_unmatched) != 0 ||
        std::memcmp(produced + from_unmatched, read, size - from_unmatched) != 0) {
        return false;
    }
    unsigned char left[sizeof unmatched.bytes] = {};
    for (std::size_t i = size; i < pending; ++i) {
        left[i - size] = i < unmatched.count ? unmatched.bytes[i] : read[i - unmatched.count];
    }
    unmatched.count = pending - size;
    std::memcpy(unmatched.bytes, left, unmatched.count);
    return true;
}

// Feeds the input through the rule until the input ends or the rule stops. False when reading
// or writing failed. An output left `unchanged` gets nothing while the converted text comes out
// as the input went in and the rule has not stopped before the input's end; at the first block
// that differs it is made, holding the input's bytes that the text so far has matched. A rule
// that may write straight to the stream has it made before its first block.
bool convert_stream(std::FILE* in, output_file& out, byte_rule& rule, const char* path) {
    if (!out.unchanged) write_unbuffered(out.stream);
    if (out.unchanged && !rule.fills_buffer() && !open_changed(in, out, 0, path)) return false;
    unmatched_input unmatched;
    for (std::uint64_t matched = 0;;) {
        const std::ptrdiff_t got = read_input(in, input_block, block_size);
        if (got < 0) return false;
        if (got == 0) {
            // A text that ends before input bytes it never matched has dropped them: it differs.
            return !out.unchanged || unmatched.count == 0 || open_changed(in, out, matched, path);
        }
        const auto n = static_cast<std::size_t>(got);
        const block_result done = rule.convert_block(input_block, n, output_block, out.stream);
        if (out.unchanged) {
            if (!done.stop &&
                keeps_to_input(input_block, n, output_block, done.produced, unmatched)) {
                matched += done.produced;
            } else if (!open_changed(in, out, matched, path)) {
                return false;
            }
        }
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
