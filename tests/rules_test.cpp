// The two byte rules against their tables, and every block loop against the per-byte rule on the
// same input, however it is cut into blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "frame/kernels/block_loop_choice.h"
#include "msdos-to-unix/msdos_to_unix_rule.h"
#include "tests/every_block_loop.h"
#include "tests/support/rule_conversion.h"
#include "unix-to-msdos/unix_to_msdos_rule.h"

namespace {

struct rule_case {
    std::string input;
    std::string output;
    std::string messages;
};

const std::string warning = "Non-CRLF Line\n";

TEST(MsdosToUnixRule, FollowsItsTable) {
    const std::vector<rule_case> cases = {
        {"A\r\nB\r\n", "A\nB\n", ""},
        {"A\nB\n", "A\nB\n", warning + warning},
        {"\nA", "\nA", warning},  // the previous byte starts as NUL
        {"A\rB", "AB", ""},       // a lone CR goes silently
        {"A\r\r\nB", "A\nB", ""},
        {std::string("A\r\0\nB", 5), "A\nB", ""},  // NUL does not count as the previous byte
        {std::string("A\0\nB", 4), "A\nB", warning},
        {"A\r\n\x1a", "A\n", "EOF\n"},
        {"A\x1a"
         "B\r\n",
         "A", "EOF\n"},  // nothing after SUB is read
        {"\x1a", "", "EOF\n"},
        {"", "", ""},
        {"\x8d\x8a", "\n", ""},  // high bits cleared first
        {"A\x9a"
         "B",
         "A", "EOF\n"},
        {"\xc1\x80\xff", "A\x7f", ""},
        {"last line", "last line", ""},  // no line end added
    };
    for (const rule_case& c : cases) {
        const conversion got = convert_per_byte<msdos_to_unix_rule>(c.input);
        EXPECT_EQ(got.output, c.output) << testing::PrintToString(c.input);
        EXPECT_EQ(got.messages, c.messages) << testing::PrintToString(c.input);
    }
    EXPECT_EQ(convert_per_byte<msdos_to_unix_rule>("A\x1a"
                                                   "BC")
                  .consumed,
              2u);
}

TEST(UnixToMsdosRule, FollowsItsTable) {
    const std::vector<rule_case> cases = {
        {"A\nB\n", "A\r\nB\r\n", ""},
        {"A\r\nB\r\n", "A\r\nB\r\n", ""},  // never CR CR LF
        {"A\rB", "AB", ""},
        {"A\x1a"
         "B\n",
         "AB\r\n", ""},  // SUB goes and reading goes on
        {"\nA", "\r\nA", ""},
        {"last", "last", ""},
        {std::string("A\0B", 3), "AB", ""},
        {"\x8a\x80\x8d\x9a\xc1", "\r\nA", ""},
        {"", "", ""},
    };
    for (const rule_case& c : cases) {
        const conversion got = convert_per_byte<unix_to_msdos_rule>(c.input);
        EXPECT_EQ(got.output, c.output) << testing::PrintToString(c.input);
        EXPECT_EQ(got.messages, "");
        EXPECT_EQ(got.consumed, c.input.size());
    }
}

// Text with line ends of every kind, NULs, SUBs and high bytes, in runs of every length, so
// that line ends fall on and around every vector lane and block edge.
std::string random_text(std::mt19937& random, std::size_t size, bool with_sub) {
    static const std::string special = std::string("\r\n\0\x8d\x8a\x80", 6);
    std::uniform_int_distribution<int> run_length(0, 80);
    std::uniform_int_distribution<int> any_byte(0, 255);
    std::string text;
    while (text.size() < size) {
        for (int n = run_length(random); n > 0; --n) {
            auto raw = static_cast<unsigned char>(any_byte(random));
            if (!reduced_byte::is_ordinary(raw)) raw = 'x';
            text.push_back(static_cast<char>(raw));
        }
        text += random() % 2 != 0 ? std::string("\r\n") : std::string(1, special[random() % 6]);
        if (with_sub && random() % 64 == 0) text.push_back(random() % 2 != 0 ? '\x1a' : '\x9a');
    }
    text.resize(size);
    return text;
}

// The same text as Windows tools write it in UTF-16LE, a NUL after every byte (0x80 now and then,
// which reduces to NUL), or with runs of NULs between its bytes, as in padded records.
std::string utf16_shaped(std::mt19937& random, const std::string& text) {
    std::string shaped;
    for (char c : text) shaped += {c, random() % 16 != 0 ? '\0' : '\x80'};
    return shaped;
}

std::string nul_padded(std::mt19937& random, const std::string& text) {
    std::string padded;
    for (char c : text) {
        padded.push_back(c);
        if (random() % 4 == 0) padded.append(random() % 70, '\0');
    }
    return padded;
}

// Every loop gives what the per-byte rule gives, fed the input whole, cut at random places and cut
// into blocks of one byte.
template <class Rule>
void expect_every_loop_equals_per_byte_rule(std::mt19937& random, const std::string& input) {
    const conversion expected = convert_per_byte<Rule>(input);
    // Where each block ends: the last at the input's end.
    const std::vector<std::size_t> whole = {input.size()};
    std::vector<std::size_t> cut;
    for (std::size_t at = 0; at < input.size(); at += static_cast<std::size_t>(random() % 97)) {
        cut.push_back(at);
    }
    cut.push_back(input.size());
    std::vector<std::size_t> every_byte;
    for (std::size_t at = 1; at < input.size(); ++at) every_byte.push_back(at);
    every_byte.push_back(input.size());
    for (const auto& candidate : every_block_loop<Rule>()) {
        SCOPED_TRACE(candidate.name);
        for (const std::vector<std::size_t>& block_ends : {whole, cut, every_byte}) {
            ASSERT_EQ(convert_in_blocks<Rule>(input, block_ends, loop_form(candidate.loop)),
                      expected);
        }
    }
}

template <class Rule>
void expect_every_loop_equals_per_byte_rule() {
    std::mt19937 random(2026);
    for (int round = 0; round < 300; ++round) {
        const auto size = static_cast<std::size_t>(random() % 700);
        const std::string text = random_text(random, size, round % 3 == 0);
        const std::string input = round % 4 == 1   ? utf16_shaped(random, text)
                                  : round % 4 == 2 ? nul_padded(random, text)
                                                   : text;
        expect_every_loop_equals_per_byte_rule<Rule>(random, input);
    }
    // Chunks of 64 bytes: NULs (so that the loop drops runs of them at once), a chunk that must go
    // through the table (its first LF follows no CR) and ends in bytes copied after a lone CR,
    // NULs again, whose dropping leaves the rule as those copied bytes left it, and an LF that
    // asks the rule what came last.
    const std::string nul_chunk(chunk_size, '\0');
    const std::string after_copied = nul_chunk + "\n" + std::string(chunk_size - 4, 'y') + "\rab" +
                                     nul_chunk + "\n" + std::string(128, 'z');
    expect_every_loop_equals_per_byte_rule<Rule>(random, after_copied);
}

// The shapes that users' files have and that the loops convert each in their own way, small
// enough to be cut at every byte.
std::vector<std::string> input_shapes() {
    std::string text;  // lines of 0 to 40 bytes, some empty
    for (std::size_t line = 0; line < 40; ++line) text += std::string(line * 7 % 41, 'a') + "\r\n";
    std::string records(100, '\0');  // 512-byte records after 100 NULs
    for (std::size_t record = 0; record < 3; ++record) {
        records += "record " + std::to_string(record) + "\r\n";
        records.resize(100 + 512 * (record + 1), '\0');
    }
    std::string sparse;  // a NUL after every fourth byte
    for (std::size_t k = 0; k < text.size(); ++k) {
        sparse += text[k];
        if (k % 4 == 3) sparse += '\0';
    }
    std::string utf16_lf;
    for (char c : text) {
        if (c != '\r') utf16_lf += {c, '\0'};
    }
    std::string lone_cr;
    for (char c : text) {
        if (c != '\n') lone_cr += c;
    }
    // A CR, NULs and an LF at every place in a chunk with few NULs, and a chunk that ends in a CR
    // before a chunk of NULs and an LF: the LF follows the CR for the table.
    std::string cr_nul_lf;
    for (std::size_t k = 0; k < 2 * chunk_size; ++k) {
        cr_nul_lf += std::string(40 + k % 23, 'b') + "\r" + std::string(1 + k % 2, '\0') + "\n";
    }
    const std::string cr_before_nul_chunk = std::string(chunk_size - 1, '\0') + "\r" +
                                            std::string(chunk_size, '\0') + "\n" +
                                            std::string(2 * chunk_size, 'c');
    // Control bytes that the rules copy among the line ends: tabbed source, and UTF-8 whose
    // bytes 0x80 to 0x9F reduce to control bytes, 0x80, 0x8A, 0x8D and 0x9A (in "р", "ъ", "э",
    // "К", "会") to NUL, LF, CR and SUB.
    std::string tabbed, utf8;
    for (std::size_t line = 0; line < 30; ++line) {
        tabbed +=
            std::string(line % 4, '\t') + "x = y;\t// z\f\x1b[0m" + (line % 3 != 0 ? "\r\n" : "\n");
        utf8 += std::string(line % 5 == 0 ? "Кот\r\n"
                                          : "Съешь же ещё этих мягких булок, выпей чаю, рэп\r\n") +
                "ѐ会中文字符。\n";
    }
    // Random bytes, every value and SUB among them; CRs, alone and before an LF at every place
    // of a chunk, which the compacting form drops.
    std::mt19937 random(80);
    std::string random_bytes(3 * chunk_size + 5, '\0');
    for (char& byte : random_bytes) byte = static_cast<char>(random());
    std::string crs = std::string(3 * chunk_size, '\r') + "\n";
    for (std::size_t k = 0; k < chunk_size + 2; ++k) crs += std::string(k, '\r') + "\na";
    // UTF-16 after an odd number of bytes has its characters on odd places.
    return {text,         records.substr(100),
            records,      sparse,
            utf16_lf,     "x" + utf16_lf,
            lone_cr,      text + utf16_lf + text,
            cr_nul_lf,    cr_before_nul_chunk,
            tabbed,       utf8,
            random_bytes, crs};
}

TEST(BlockLoops, EqualTheRulesOnEveryShapeOfInput) {
    std::mt19937 random(21);
    for (const std::string& input : input_shapes()) {
        expect_every_loop_equals_per_byte_rule<msdos_to_unix_rule>(random, input);
        expect_every_loop_equals_per_byte_rule<unix_to_msdos_rule>(random, input);
    }
}

TEST(BlockLoops, EqualTheMsdosToUnixRule) {
    expect_every_loop_equals_per_byte_rule<msdos_to_unix_rule>();
}
TEST(BlockLoops, EqualTheUnixToMsdosRule) {
    expect_every_loop_equals_per_byte_rule<unix_to_msdos_rule>();
}

// The loops that a test preset names where it knows the processor, as the cross builds' emulator:
// a loop that the choice at start-up passed over would else go untested without a word.
TEST(BlockLoops, IncludeTheLoopsThatThePresetExpects) {
    const char* const expected = std::getenv("EXPECTED_BLOCK_LOOPS");
    if (expected == nullptr) GTEST_SKIP() << "EXPECTED_BLOCK_LOOPS names no loop for this build";
    std::vector<std::string> running;
    for (const auto& candidate : every_block_loop<msdos_to_unix_rule>()) {
        running.emplace_back(candidate.name);
    }
    const std::string names = expected;
    for (std::size_t at = 0; at < names.size();) {
        const std::size_t end = std::min(names.find(' ', at), names.size());
        const std::string name = names.substr(at, end - at);
        if (!name.empty()) {
            EXPECT_NE(std::ranges::find(running, name), running.end()) << name << " does not run";
        }
        at = end + 1;
    }
}

// The list joins the loops of every processor with the family's: each entry a loop of its own,
// and the family's loop that every one of its processors runs among them, where a lost entry
// would leave the programs on the word-at-a-time loop without a word.
TEST(BlockLoops, ListEachLoopOnceWithTheFamilysBaseLoop) {
    std::vector<std::string> names;
    for (const auto& candidate : all_block_loops<msdos_to_unix_rule>()) {
        ASSERT_NE(candidate.name, nullptr);
        EXPECT_NE(candidate.loop, nullptr) << candidate.name;
        EXPECT_EQ(std::ranges::count(names, candidate.name), 0) << candidate.name;
        names.emplace_back(candidate.name);
    }
    EXPECT_EQ(names.front(), "scalar");
    EXPECT_EQ(names.at(1), "swar");
#if defined(__x86_64__)
    const char* const every_processors = "sse2";
#elif defined(__aarch64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const char* const every_processors = "neon";
#else
    const char* const every_processors = "swar";
#endif
    std::vector<std::string> running;
    for (const auto& candidate : every_block_loop<msdos_to_unix_rule>()) {
        running.emplace_back(candidate.name);
    }
    EXPECT_NE(std::ranges::find(running, every_processors), running.end())
        << every_processors << " does not run";
}

#if defined(__x86_64__)
// The features read from cpuid and XCR0 against the compiler run-time's reading, where there is
// one.
TEST(BlockLoops, RunWhereTheCompilerRunTimeSaysTheProcessorCan) {
#if defined(__GLIBC__) || defined(_WIN32)
    __builtin_cpu_init();
    EXPECT_EQ(cpu_has_avx2(), __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                                  __builtin_cpu_supports("bmi2"));
    EXPECT_EQ(cpu_has_avx512bw(), __builtin_cpu_supports("avx512bw") != 0);
    EXPECT_EQ(cpu_has_avx512vbmi2(), __builtin_cpu_supports("avx512vbmi2") &&
                                         __builtin_cpu_supports("avx512bw") &&
                                         __builtin_cpu_supports("bmi2"));
#else
    GTEST_SKIP() << "this C library's toolchain has no __builtin_cpu_supports";
#endif
}
#endif

// Every kernel's operations against the scalar one's: each byte value at each position of a
// chunk, on every alignment, among ordinary bytes with and without their high bit; then chunks of
// random bytes, half of them control bytes, so that many fall in one word or vector, compacted
// by random masks too.
TEST(Kernels, AgreeWithTheScalarKernel) {
    using reference = scalar::kernel;
    std::vector<unsigned char> input(2 * chunk_size);
    std::vector<unsigned char> expected(2 * chunk_size), got(2 * chunk_size);
    std::mt19937 random(64);
    const auto stores_alike = [&](const kernel_functions& kernel, std::size_t offset) {
        std::uint64_t want = reference::store_reduced_chunk(&input[offset], expected.data());
        if (kernel.flags_every_control_byte) {
            want = 0;
            for (std::size_t k = 0; k < chunk_size; ++k) {
                if (expected[k] < first_printable) want |= std::uint64_t{1} << k;
            }
        }
        return kernel.store_reduced_chunk(&input[offset], got.data()) == want &&
               std::equal(got.begin(), got.begin() + chunk_size, expected.begin());
    };
    const auto matches_alike = [&](const kernel_functions& kernel, std::size_t offset,
                                   unsigned char c) {
        return kernel.matching(&input[offset], c) == reference::matching(&input[offset], c);
    };
    const auto compacts_alike = [&](const kernel_functions& kernel, std::size_t offset,
                                    std::uint64_t keep) {
        const auto want =
            reference::store_compacted(&input[offset], keep, expected.data()) - expected.data();
        return kernel.store_compacted(&input[offset], keep, got.data()) - got.data() == want &&
               std::equal(got.begin(), got.begin() + want, expected.begin());
    };
    for (const auto& candidate : every_block_loop<unix_to_msdos_rule>()) {
        SCOPED_TRACE(candidate.name);
        const kernel_functions& kernel = candidate.kernel;
        for (std::size_t offset = 0; offset < chunk_size; offset += 7) {
            for (std::size_t position = 0; position < chunk_size; ++position) {
                for (int value = 0; value < 256; ++value) {
                    for (std::size_t i = 0; i < input.size(); ++i) {
                        input[i] =
                            static_cast<unsigned char>('a' + i % 26 + (i % 3 == 0 ? 0x80 : 0));
                    }
                    input[offset + position] = static_cast<unsigned char>(value);
                    const auto reduced = static_cast<unsigned char>(value & 0x7F);
                    ASSERT_TRUE(stores_alike(kernel, offset))
                        << offset << " " << position << " " << value;
                    ASSERT_TRUE(matches_alike(kernel, offset, reduced))
                        << offset << " " << position << " " << value;
                    ASSERT_TRUE(compacts_alike(kernel, offset, ~(std::uint64_t{1} << position)));
                }
            }
        }
        for (int round = 0; round < 2000; ++round) {
            for (unsigned char& byte : input) {
                const auto bits = static_cast<unsigned>(random());
                byte = static_cast<unsigned char>(bits % 2 != 0 ? (bits >> 8) % 0x20 + (bits & 0x80)
                                                                : bits >> 8);
            }
            const auto offset = static_cast<std::size_t>(round) % chunk_size;
            const std::uint64_t keep = std::uint64_t{random()} << 32 | random();
            ASSERT_TRUE(stores_alike(kernel, offset))
                << testing::PrintToString(input) << " at " << offset;
            for (const int c : {0x00, 0x0A, 0x0D, 0x1A, 0x1F, 0x20, 0x7F, 0x80}) {
                ASSERT_TRUE(matches_alike(kernel, offset, static_cast<unsigned char>(c)))
                    << testing::PrintToString(input) << " at " << offset;
            }
            ASSERT_TRUE(compacts_alike(kernel, offset, keep))
                << testing::PrintToString(input) << " at " << offset;
            ASSERT_TRUE(compacts_alike(kernel, offset, keep & (keep >> 1)));
            // No odd byte kept, as in UTF-16 text: all its even bytes, or some.
            constexpr std::uint64_t even_bytes = 0x5555555555555555;
            ASSERT_TRUE(compacts_alike(kernel, offset, even_bytes));
            ASSERT_TRUE(compacts_alike(kernel, offset, keep & even_bytes));
            ASSERT_TRUE(compacts_alike(kernel, offset, keep & (keep >> 1) & even_bytes));
            // No even byte kept, as in UTF-16 text after an odd number of bytes; and none at all.
            ASSERT_TRUE(compacts_alike(kernel, offset, ~even_bytes));
            ASSERT_TRUE(compacts_alike(kernel, offset, keep & ~even_bytes));
            ASSERT_TRUE(compacts_alike(kernel, offset, 0));
        }
    }
}

#if defined(__s390x__) && defined(__linux__)
// The z14 vector kernel finds the special bytes' masks at once: each as `matching` finds it, on
// random chunks, half of them control bytes, on every alignment.
TEST(Kernels, FindTheSpecialBytesAtOnceAsOneByOne) {
    if (!cpu_has_z14_vector()) GTEST_SKIP() << "this processor has no z14 vector facility";
    std::vector<unsigned char> input(2 * chunk_size);
    std::mt19937 random(14);
    for (int round = 0; round < 2000; ++round) {
        for (unsigned char& byte : input) {
            const auto bits = static_cast<unsigned>(random());
            byte = static_cast<unsigned char>(bits % 2 != 0 ? (bits >> 8) % 0x20 + (bits & 0x80)
                                                            : bits >> 8);
        }
        const unsigned char* const chunk = &input[static_cast<std::size_t>(round) % chunk_size];
        const special_masks found = zvector::kernel::special_byte_masks(chunk);
        for (std::size_t k = 0; k < found.size(); ++k) {
            ASSERT_EQ(found[k], zvector::kernel::matching(chunk, reduced_byte::special_bytes[k]))
                << testing::PrintToString(input) << " at " << round % chunk_size;
        }
    }
}
#endif

}  // namespace
