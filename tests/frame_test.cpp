// The frame's read loop in this process, with files larger than one block.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>

#include "frame/block_size.h"
#include "frame/kernels/block_loop_choice.h"
#include "frame/run_converter.h"
#include "msdos-to-unix/msdos_to_unix_rule.h"
#include "tests/support/file_bytes.h"
#include "tests/support/rule_conversion.h"
#include "tests/support/same_bytes.h"
#include "unix-to-msdos/unix_to_msdos_rule.h"

namespace {

// A path in a folder of this process's own, removed as it ends: runs of the tests side by side,
// from other build trees too, share no file.
std::string temporary_path(const char* name) {
    namespace fs = std::filesystem;
    struct own_folder {
        fs::path path;
        ~own_folder() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    };
#if defined(_WIN32)
    const int process = _getpid();
#else
    const int process = getpid();
#endif
    static const own_folder folder = [&] {
        const fs::path path =
            fs::path(testing::TempDir()) / ("line-ends-frame-" + std::to_string(process));
        fs::create_directories(path);
        return own_folder{path};
    }();
    return (folder.path / name).string();
}

int run(byte_rule& rule, const std::string& in, const std::string& out) {
    std::string program = "test", in_arg = in, out_arg = out;
    char* argv[] = {program.data(), in_arg.data(), out_arg.data(), nullptr};
    return run_converter(3, argv, "description\n", rule);
}

// A rule that has only the per-byte operation: upper case, up to the first full stop.
class shouting_rule final : public byte_rule {
public:
    bool convert(int reduced, std::FILE* out) override {
        if (reduced == '.') return false;
        std::putc(std::toupper(reduced), out);
        return true;
    }
};

const std::size_t more_than_two_blocks = 2 * block_size + block_size / 3;

TEST(Frame, RunsARuleThatHasOnlyThePerByteOperation) {
    const std::string in = temporary_path("shout.in"), out = temporary_path("shout.out");
    write_file(in,
               std::string(more_than_two_blocks, '\xe1') + "b.c");  // 0xE1 is 'a' with the high bit
    shouting_rule rule;
    EXPECT_EQ(run(rule, in, out), 0);
    EXPECT_TRUE(same_bytes(read_file(out), std::string(more_than_two_blocks, 'A') + "B"));
}

TEST(Frame, CarriesTheRuleAcrossBlockEdges) {
    // Line ends and a SUB placed on the frame's block edges.
    const std::size_t block = block_size;
    std::string text(more_than_two_blocks, 'x');
    text[block - 1] = '\r';  // CR ends one block, its LF starts the next
    text[block] = '\n';
    text[2 * block - 1] = '\n';  // a LF alone ends the second block
    text[2 * block] = '\x1a';
    const std::string in = temporary_path("edges.in"), out = temporary_path("edges.out");
    write_file(in, text);

    const captured_stream messages;
    msdos_to_unix_rule rule(messages.get());
    EXPECT_EQ(run(rule, in, out), 0);
    std::string expected = text.substr(0, 2 * block);
    expected.erase(block - 1, 1);
    EXPECT_TRUE(same_bytes(read_file(out), expected));
    EXPECT_EQ(messages.text(), "Non-CRLF Line\nEOF\n");
}

// Every byte value on and around the frame's block edges, where the block loop also switches
// from vector chunks to the table, against the same input converted as one piece.
template <class Rule>
void expect_block_edges_change_nothing() {
    const std::size_t block = block_size;
    const std::size_t near_edges[] = {block - 129, block - 128, block - 65, block - 64,
                                      block - 2,   block - 1,   block,      block + 1};
    std::string filler;
    while (filler.size() < block + 300) filler += "a line\r\n";  // line ends at every offset
    const std::string in = temporary_path("edge.in"), out = temporary_path("edge.out");
    for (int value = 0; value < 256; ++value) {
        std::string text = filler;
        for (std::size_t at : near_edges) text[at] = static_cast<char>(value);
        write_file(in, text);

        captured_stream messages;
        Rule rule = make_rule<Rule>(messages.get());
        ASSERT_EQ(run(rule, in, out), 0);

        const conversion expected = convert_in_blocks<Rule>(
            text, {text.size()}, loop_form<Rule>(scalar::convert_block<Rule>));
        ASSERT_TRUE(same_bytes(read_file(out), expected.output)) << "byte " << value;
        ASSERT_EQ(messages.text(), expected.messages) << "byte " << value;
    }
}

TEST(Frame, ConvertsEveryByteValueAtTheBlockEdges) {
    expect_block_edges_change_nothing<msdos_to_unix_rule>();
    expect_block_edges_change_nothing<unix_to_msdos_rule>();
}

// In place, a rule that may write straight to the stream has one from its first block on: the
// frame cannot see whether that block comes out as it went in.
TEST(Frame, RunsARuleThatHasOnlyThePerByteOperationInPlace) {
    const std::string f = temporary_path("shout.txt");
    write_file(f, "abc.d");
    shouting_rule rule;
    EXPECT_EQ(run(rule, f, f), 0);
    EXPECT_EQ(read_file(f), "ABC");
}

}  // namespace
