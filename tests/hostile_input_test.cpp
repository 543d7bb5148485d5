// Inputs that no text file looks like: far larger than memory, nothing but NULs or CRs, a
// program's machine code; pipes, and standard output as the output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "frame/block_size.h"
#include "tests/support/file_bytes.h"
#include "tests/support/program_start.h"
#include "tests/support/same_bytes.h"
#include "tests/support/test_folder.h"

namespace {

namespace fs = std::filesystem;

using HostileInput = in_own_folder;

TEST_F(HostileInput, ControlBytesAloneLeaveNothing) {
    const std::string out = folder / "out";
    for (char only : {'\0', '\r', '\x80', '\x8d'}) {
        const std::string in = folder / "in";
        write_file(in, std::string(3 << 20, only));
        for (const std::string& program : {msdos_to_unix, unix_to_msdos}) {
            EXPECT_EQ(run({program, in, out}).status, 0);
            EXPECT_EQ(read_file(out), "")
                << program << " on byte " << int{static_cast<unsigned char>(only)};
        }
    }
}

TEST_F(HostileInput, AProgramComesOutAsSevenBitBytes) {
    const std::string out = folder / "out";
    for (const std::string& program : {msdos_to_unix, unix_to_msdos}) {
        EXPECT_EQ(run({program, unix_to_msdos, out}).status, 0);  // its own machine code
        const std::string converted = read_file(out);
        EXPECT_TRUE(std::none_of(converted.begin(), converted.end(),
                                 [](char c) { return static_cast<unsigned char>(c) > 0x7F; }));
    }
    EXPECT_GT(read_file(out).size(), fs::file_size(unix_to_msdos) / 2);
}

TEST_F(HostileInput, FiveGibibytesStreamThroughNamedPipesInFlatMemory) {
    const std::string in = folder / "in", out = folder / "out";
    ASSERT_EQ(mkfifo(in.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);

    // 64-byte CR LF lines, one byte in each with its high bit set (0xE9, 'i' once reduced).
    std::string line(62, 'x');
    line[10] = '\xe9';
    line += "\r\n";
    std::string piece;
    while (piece.size() < (1 << 20)) piece += line;
    const std::uint64_t pieces = 5 * 1024;  // 5 GiB
    const std::uint64_t lines = pieces * piece.size() / line.size();

    const started program = start({{}, {msdos_to_unix, in, out}});
    ASSERT_GT(program.child, 0);

    std::thread writer([&] {
        const int fd = open(in.c_str(), O_WRONLY);
        for (std::uint64_t k = 0; fd >= 0 && k < pieces; ++k) {
            for (std::size_t sent = 0; sent < piece.size();) {
                const ssize_t n = write(fd, piece.data() + sent, piece.size() - sent);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
        }
        close(fd);
    });

    std::uint64_t bytes = 0, line_ends = 0, wrong = 0;
    const int fd = open(out.c_str(), O_RDONLY);
    std::vector<char> buffer(1 << 20);
    for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;) {
        bytes += static_cast<std::uint64_t>(n);
        line_ends +=
            static_cast<std::uint64_t>(std::count(buffer.begin(), buffer.begin() + n, '\n'));
        wrong += static_cast<std::uint64_t>(std::count_if(
            buffer.begin(), buffer.begin() + n,
            [](char c) { return c == '\r' || static_cast<unsigned char>(c) > 0x7F; }));
    }
    close(fd);
    writer.join();

    const outcome streamed = finish(program);
    EXPECT_EQ(streamed.status, 0);
    EXPECT_EQ(bytes, lines * (line.size() - 1));
    EXPECT_EQ(line_ends, lines);
    EXPECT_EQ(wrong, 0u);
    // Flat: the peak is that of a 1 MiB conversion, within a little.
    const std::string small = folder / "small";
    write_file(small, piece);
    const outcome converted = run({msdos_to_unix, small, folder / "small.out"});
    EXPECT_EQ(converted.status, 0);
    EXPECT_LT(streamed.peak_kib, converted.peak_kib + 1024) << "KiB at the peak";
}

// Standard output as the output: the messages of each block reach it before the block's text,
// each warning before the line end it is about and "EOF" before the text that ends there, three
// blocks in.
TEST_F(HostileInput, MessagesReachStandardOutputAsOutputBeforeTheirText) {
    const std::string in = folder / "in";
    std::string text = "lone\n", converted = text;
    while (text.size() < 2 * block_size) {
        text += "a line\r\n";
        converted += "a line\n";
    }
    text += std::string("last\n\x1a") + "after";
    converted += "last\n";
    write_file(in, text);
    const outcome got = run({msdos_to_unix, in, "/dev/stdout"});
    EXPECT_EQ(got.status, 0);
    const std::string warning = "Non-CRLF Line\n";
    EXPECT_TRUE(got.printed.starts_with(warning + "lone\n"));
    const std::size_t last = got.printed.rfind("last\n");
    EXPECT_LT(got.printed.rfind(warning), last);
    EXPECT_LT(got.printed.find("EOF\n"), last);
    // The messages taken out, once each, leave the text.
    std::string text_alone = got.printed;
    for (const std::string& message : {warning, warning, std::string("EOF\n")}) {
        const std::size_t at = text_alone.find(message);
        if (at != std::string::npos) text_alone.erase(at, message.size());
    }
    EXPECT_TRUE(same_bytes(text_alone, converted));
}

// Text through pipes goes on as it comes, a line at a time from a writer that waits for its
// answer, as a program talking through the converters does.
TEST_F(HostileInput, APipesTextGoesOnAsItComes) {
    const std::string in = folder / "in", out = folder / "out";
    ASSERT_EQ(mkfifo(in.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
    const started program = start({{}, {unix_to_msdos, in, out}});
    ASSERT_GT(program.child, 0);
    const int writer = open(in.c_str(), O_WRONLY);
    const int reader = open(out.c_str(), O_RDONLY);
    for (const std::string line : {"one\n", "two\n"}) {
        ASSERT_EQ(write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        // Bounded so that a run that waits for a whole block fails rather than hangs.
        pollfd answer{reader, POLLIN, 0};
        ASSERT_EQ(poll(&answer, 1, 60 * 1000), 1) << "no answer to " << line;
        char got[16];
        const ssize_t n = read(reader, got, sizeof got);
        EXPECT_EQ(std::string(got, static_cast<std::size_t>(std::max<ssize_t>(n, 0))),
                  line.substr(0, line.size() - 1) + "\r\n");
    }
#if defined(__linux__) && !defined(WITHOUT_PLATFORM_EXTRAS)
    // Widened to hold a converted block, which else waits for the reader in each write.
    EXPECT_GE(fcntl(reader, F_GETPIPE_SZ), static_cast<int>(2 * block_size));
#endif
    close(writer);
    char rest;
    EXPECT_EQ(read(reader, &rest, 1), 0);
    close(reader);
    EXPECT_EQ(finish(program).status, 0);
}

}  // namespace
