// The built programs on any POSIX system, with closed standard streams, under the signals that a
// run causes itself, given a named pipe as both files: which bytes land in which file, and that
// nothing else is left in the folder. What needs Linux's calls or tools is in linux_files_test.cpp.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/program_start.h"
#include "tests/support/same_bytes.h"
#include "tests/support/test_folder.h"

namespace {

namespace fs = std::filesystem;

class PosixFiles : public in_own_folder {};

TEST_F(PosixFiles, ClosedStandardStreamsNeverReceiveTheData) {
    const std::string text = "a\nb\r\nc\n";
    struct closed_case {
        const std::string& program;
        std::string output;  // "f" in place, "o" a new file
        std::vector<int> closed;
        int status;
        std::string f, o;  // the two files' bytes afterwards
    };
    // The warnings cannot be printed, which fails the run; a run with nothing to print succeeds.
    const std::vector<closed_case> cases = {
        {msdos_to_unix, "f", {0, 1}, 255, text, "(missing)"},
        {msdos_to_unix, "o", {0, 1}, 255, text, "a\nb\nc\n"},
        {msdos_to_unix, "f", {0, 1, 2}, 255, text, "(missing)"},
        {unix_to_msdos, "f", {0, 1, 2}, 0, "a\r\nb\r\nc\r\n", "(missing)"},
        {unix_to_msdos, "o", {1}, 0, text, "a\r\nb\r\nc\r\n"},
        {unix_to_msdos, "o", {0, 2}, 0, text, "a\r\nb\r\nc\r\n"},
    };
    for (const closed_case& c : cases) {
        SCOPED_TRACE(fs::path(c.program).filename().string() + " f " + c.output + ", " +
                     std::to_string(c.closed.size()) + " closed");
        write_file(path("f"), text);
        const outcome got = run({{}, {c.program, "f", c.output}, folder, {}, c.closed});
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(read_file(path("f")), c.f);
        EXPECT_EQ(read_file(path("o")), c.o);
        EXPECT_EQ(names_in(folder).size(), c.o == "(missing)" ? 1u : 2u);
        fs::remove(path("o"));
    }
}

TEST_F(PosixFiles, APipeAsBothFilesIsRefused) {
    ASSERT_EQ(mkfifo(path("p").c_str(), 0600), 0);
    // The writer's text would be read, and the read would wait for the end of a pipe that the
    // program itself holds open; `timeout` ends a run that does so.
    const started writer = start({{}, {"sh", "-c", "printf 'q\\r\\n' > p"}, folder});
    const outcome got = run({{"timeout", "10"}, {msdos_to_unix, "p", "p"}, folder});
    finish(writer);
    EXPECT_EQ(got.status, 3);
    EXPECT_EQ(got.printed, "Cannot open output file p\n");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"p"});
}

// Standard output on the input itself would put each warning where the run reads next, to
// warn again without end; `timeout` ends a run that does so. The input is refused, in place and
// to another file, appended to or written from its start; the refusal lands where stdout goes.
TEST_F(PosixFiles, AnInputThatStandardOutputWritesIsRefused) {
    if (programs_emulated) GTEST_SKIP() << "the shell starts the program by its name";
    const std::string text = "a\nb\r\n";
    const std::string refusal = "Cannot open input file f\n";
    struct redirected_case {
        std::string output, redirection;
        std::string f;  // the input's bytes afterwards
    };
    const std::vector<redirected_case> cases = {
        {"f", ">> f", text + refusal},
        {"o", ">> f", text + refusal},
        {"f", "1<> f", refusal},  // written over the text, which is shorter
    };
    for (const redirected_case& c : cases) {
        SCOPED_TRACE("msdos-to-unix f " + c.output + " " + c.redirection);
        write_file(path("f"), text);
        const outcome got =
            run({{"timeout", "5"},
                 {"sh", "-c", "exec \"$0\" f " + c.output + " " + c.redirection, msdos_to_unix},
                 folder});
        EXPECT_EQ(got.status, 2);
        EXPECT_EQ(read_file(path("f")), c.f);
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"f"});
    }
}

TEST_F(PosixFiles, SignalsThatTheRunCausesItselfLeaveNothingBehind) {
    struct caused_case {
        std::string what;
        invocation program;
        int signal;
        std::string text;
    };
    std::string unix_lines;
    for (int line = 0; line < 200000; ++line) unix_lines += std::to_string(line) + "\n";
    invocation unread{{}, {msdos_to_unix, "f", "f"}, folder};
    unread.output_unread = true;  // as in `msdos-to-unix f f | head -1` once head has ended
    invocation limited{{}, {unix_to_msdos, "f", "f"}, folder};
    limited.file_size_limit = 100 * 1024;  // as `ulimit -f 100` sets it
    const std::vector<caused_case> cases = {
        {"its warnings unread", unread, SIGPIPE, unix_lines},
        {"a file size limit", limited, SIGXFSZ, std::string(100 * 1024, '\n')},
    };
    for (const caused_case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path("f"), c.text);
        const outcome got = run(c.program);
        EXPECT_EQ(got.signal, c.signal);
        EXPECT_TRUE(same_bytes(read_file(path("f")), c.text));
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"f"});
    }
}

}  // namespace
