// The built programs, run as a user runs them, in a fresh folder per test: what they print, their
// exit status and the bytes they leave on disk. The cases that only Windows has are in
// windows_files_test.cpp, those that only POSIX has in posix_files_test.cpp and, where they need
// Linux, linux_files_test.cpp, but for a few here.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>

#include <csignal>
#endif

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/program_start.h"
#include "tests/support/same_bytes.h"
#include "tests/support/test_folder.h"

namespace {

namespace fs = std::filesystem;

const std::string msdos_usage = "Converts MSDOS input text file => UNIX text file\n";
const std::string unix_usage = "Converts UNIX input text file => MSDOS text file\n";

class EndToEnd : public in_own_folder {
protected:
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(folder / "locked", fs::perms::owner_all, ignored);
        in_own_folder::TearDown();
    }
};

const std::string dos_text =
    "one\r\ntwo\nthree\r\n\x1a"
    "after the end\r\n";
const std::string unix_text = std::string("one\ntwo\r\n\x1athree\x8a\0f\xfc\xe9", 20);

TEST_F(EndToEnd, ConvertsFiles) {
    struct conversion_case {
        const std::string& program;
        std::string input, output, printed;
    };
    const std::vector<conversion_case> cases = {
        {msdos_to_unix, dos_text, "one\ntwo\nthree\n", "Non-CRLF Line\nEOF\n"},
        {msdos_to_unix, "no line end", "no line end", ""},
        {unix_to_msdos, unix_text, "one\r\ntwo\r\nthree\r\nf|i", ""},
    };
    for (const conversion_case& c : cases) {
        write_file(path("in"), c.input);
        const outcome got = run({c.program, path("in"), path("out")});
        EXPECT_EQ(got.status, 0) << c.program;
        EXPECT_EQ(got.printed, as_printed(c.printed)) << c.program;
        EXPECT_EQ(read_file(path("out")), c.output) << c.program;
    }
}

TEST_F(EndToEnd, PrintsUsageForFewerThanTwoPathsAndOpensNothing) {
    for (const auto& [program, description] :
         {std::pair{msdos_to_unix, msdos_usage}, std::pair{unix_to_msdos, unix_usage}}) {
        for (const std::vector<std::string>& command :
             {std::vector{program}, std::vector{program, std::string("only")}}) {
            const outcome got = run(command, {folder});
            EXPECT_EQ(got.status, 1);
            EXPECT_EQ(got.printed,
                      as_printed("Syntax: " + program + " infile outfile\n" + description));
        }
    }
    EXPECT_TRUE(names_in(folder).empty());
}

TEST_F(EndToEnd, ReportsFilesThatCannotBeOpened) {
    fs::create_directory(path("folder"));
    write_file(path("in"), "text\r\n");
    struct open_case {
        std::string input, output;
        int status;
        std::string printed;
    };
    const std::vector<open_case> cases = {
        {path("missing"), path("out"), 2, "Cannot open input file " + path("missing") + "\n"},
        {path("folder"), path("out"), 2, "Cannot open input file " + path("folder") + "\n"},
        {path("in"), path("no/out"), 3, "Cannot open output file " + path("no/out") + "\n"},
        {path("in"), path("folder"), 3, "Cannot open output file " + path("folder") + "\n"},
    };
    for (const std::string& program : {msdos_to_unix, unix_to_msdos}) {
        for (const open_case& c : cases) {
            write_file(path("out"), "untouched");
            const outcome got = run({program, c.input, c.output});
            EXPECT_EQ(got.status, c.status) << c.input << " " << c.output;
            EXPECT_EQ(got.printed, as_printed(c.printed));
            EXPECT_EQ(read_file(path("out")), "untouched");
        }
        fs::remove(path("out"));
        EXPECT_EQ(run({program, path("missing"), path("out")}).status, 2);
        EXPECT_FALSE(fs::exists(path("out"))) << "an input that cannot be opened creates no output";
    }
}

TEST_F(EndToEnd, EmptiesAnExistingOutputForAnEmptyInput) {
    for (const std::string& program : {msdos_to_unix, unix_to_msdos}) {
        write_file(path("in"), "");
        write_file(path("out"), "old content");
        const outcome got = run({program, path("in"), path("out")});
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.printed, "");
        EXPECT_EQ(read_file(path("out")), "");
    }
}

TEST_F(EndToEnd, IgnoresArgumentsAfterTheSecondAndTakesAHyphenAsAName) {
    write_file(path("-"), "a\r\n");
    const outcome got = run({msdos_to_unix, "-", "out", "--help", "-"}, {folder});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(read_file(path("out")), "a\n");
    EXPECT_EQ(run({unix_to_msdos, "out", "-"}, {folder}).status, 0);
    EXPECT_EQ(read_file(path("-")), "a\r\n");
}

TEST_F(EndToEnd, EndsWith255WhenAWriteFails) {
    // Windows has no such device; wine passes the name on to Linux's.
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr) GTEST_SKIP() << "no device that is always full";
    std::fclose(full);
    // The large text is written while it is converted; the small one only as the output closes.
    for (const std::string& text : {std::string(300000, 'x') + "\r\n", std::string("x\r\n")}) {
        write_file(path("in"), text);
        for (const std::string& program : {msdos_to_unix, unix_to_msdos}) {
            const outcome got = run({program, path("in"), "/dev/full"});
            EXPECT_EQ(got.status, 255) << program << " " << text.size();
            EXPECT_EQ(got.printed, "");
        }
    }
}

// One way of naming the input as the output of an in-place run, on either platform.

// Where an in-place run leaves the converted text under each name of the file "f", and the
// property that shows the file is still the same one: its mode on POSIX, its hidden attribute on
// Windows.
TEST_F(EndToEnd, ConvertsInPlaceUnderAnyNameOfTheFile) {
    struct in_place_case {
        std::string output;              // how the output names the input file "f"
        std::string converted;           // the name that then holds the converted text
        std::string left_as_it_was;      // a name that keeps the old text, if any
        std::vector<std::string> names;  // what the folder then holds
    };
    fs::create_directory(path("sub"));
    const std::vector<in_place_case> cases =
    { {"f", "f", "", {"f", "sub"}},
      {"sub/../f", "f", "", {"f", "sub"}},
      {"hard", "hard", "f", {"f", "hard", "sub"}},  // a hard link: replaced by name, as rename does
#if defined(_WIN32)
      {".\\f", "f", "", {"f", "sub"}},
      {"sub/..\\f", "f", "", {"f", "sub"}},
      {path("f"), "f", "", {"f", "sub"}},
      {"F", "f", "", {"f", "sub"}},  // names differ in case only: the file keeps its own
#else
      {"link", "f", "", {"f", "link", "sub"}},  // a symbolic link to f: it stays a link
#endif
    };
#if defined(_WIN32)
    const auto mark = [&](const std::string& name) {
        ASSERT_TRUE(SetFileAttributesW(wide(path(name)).c_str(), FILE_ATTRIBUTE_HIDDEN));
    };
    const auto marked = [&](const std::string& name) {
        return (GetFileAttributesW(wide(path(name)).c_str()) & FILE_ATTRIBUTE_HIDDEN) != 0;
    };
#else
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    const auto mark = [&](const std::string& name) {
        fs::permissions(path(name), mode);
    };
    const auto marked = [&](const std::string& name) {
        return fs::status(path(name)).permissions() == mode;
    };
#endif
    for (const in_place_case& c : cases) {
        SCOPED_TRACE(c.output);
        write_file(path("f"), dos_text);
        mark("f");
        if (c.output == "link") fs::create_symlink("f", path("link"));
        if (c.output == "hard") fs::create_hard_link(path("f"), path("hard"));

        const outcome got = run({msdos_to_unix, "f", c.output}, folder);
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.printed, as_printed("Non-CRLF Line\nEOF\n"));
        EXPECT_EQ(read_file(path(c.converted)), "one\ntwo\nthree\n");
        EXPECT_TRUE(marked(c.converted));
        if (!c.left_as_it_was.empty()) {
            EXPECT_EQ(read_file(path(c.left_as_it_was)), dos_text);
        }
        if (c.output == "link") {
            EXPECT_TRUE(fs::is_symlink(path("link")));
        }
        EXPECT_EQ(names_in(folder), c.names) << "a stray file is left, or a name has changed";
        for (const std::string& name : c.names) {
            if (name != "sub") fs::remove(path(name));
        }
    }
}

// The ways an in-place run fails; each leaves the original as it was and nothing beside it.
TEST_F(EndToEnd, KeepsTheOriginalWhenAnInPlaceRunFails) {
    struct failure_case {
        std::string what;
        std::string text;
        std::function<outcome()> run;
        int status;
        std::string printed;
    };
#if defined(_WIN32)
    // Nobody reads what the program prints, so its warnings are lost.
    const std::string warned_lines = std::string(1 << 16, '\n') + "\r";
#else
    const std::string large_text = std::string(1 << 20, 'x') + "\n";
#endif
    const std::vector<failure_case> cases = {
#if defined(_WIN32)
        // Another program holds the file open and does not let it be replaced: the conversion
        // runs, and its result must not take the file's place.
        {"held open by another program", dos_text,
         [&] {
             const HANDLE held = CreateFileW(wide(path("f")).c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
             EXPECT_NE(held, INVALID_HANDLE_VALUE);
             const outcome got = run({unix_to_msdos, "f", ".\\f"}, folder);
             CloseHandle(held);
             return got;
         },
         255, ""},
        // A read-only file is not converted in place, as Windows would not write it otherwise.
        {"read-only", dos_text,
         [&] {
             EXPECT_TRUE(SetFileAttributesW(wide(path("f")).c_str(), FILE_ATTRIBUTE_READONLY));
             const outcome got = run({unix_to_msdos, "f", "F"}, folder);
             SetFileAttributesW(wide(path("f")).c_str(), FILE_ATTRIBUTE_NORMAL);
             return got;
         },
         3, as_printed("Cannot open output file F\n")},
        {"its warnings unread", warned_lines,
         [&] {
             invocation program{{msdos_to_unix, "f", "f"}, folder};
             started unread = start(program);
             CloseHandle(unread.output);
             unread.output = nullptr;
             return finish(unread);
         },
         255, ""},
#else
        {"a file size limit", large_text,
         [&] {
             invocation small_files{{}, {unix_to_msdos, "f", "./f"}, folder};
             small_files.file_size_limit = 64 * 1024;
             small_files.ignored_signal = SIGXFSZ;  // so that writes past it fail
             return run(small_files);
         },
         255, ""},
#endif
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path("f"), c.text);
        const outcome got = c.run();
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.printed, c.printed);
        EXPECT_TRUE(same_bytes(read_file(path("f")), c.text));
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"f"});
    }
}

#if !defined(_WIN32)
TEST_F(EndToEnd, EndsWith255WhenAReadFails) {
    if (!on_path("strace")) GTEST_SKIP() << "strace is not installed";
    write_file(path("in"), dos_text);
    for (const std::string& program : {msdos_to_unix, unix_to_msdos}) {
        // Every read of the input fails; the rest of the process reads as usual.
        // (A sanitizer build's leak check cannot run under a tracer.)
        const outcome got =
            run({"strace", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0", "-P", path("in"),
                 "-e", "inject=" + read_calls + ":error=EIO", program, path("in"), path("out")});
        EXPECT_EQ(got.status, 255) << program;
        EXPECT_EQ(got.printed, "");
    }
}

TEST_F(EndToEnd, RespectsFilePermissions) {
    // Root may read and write anything, so as root the programs run as nobody. Neither nobody
    // nor the files' owner may read "unreadable" or write into "locked".
    std::vector<std::string> as_user;
    if (geteuid() == 0) {
        if (!on_path("setpriv")) GTEST_SKIP() << "setpriv is not installed";
        as_user = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    const fs::perms read_only =
        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const fs::perms enterable =
        fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    write_file(path("unreadable"), "text\n");
    fs::permissions(path("unreadable"), fs::perms::none);
    write_file(path("readable"), "text\n");
    fs::permissions(path("readable"), read_only);
    fs::create_directory(path("locked"));
    fs::permissions(path("locked"), read_only | enterable);

    auto command = [&](std::vector<std::string> words) {
        words.insert(words.begin(), as_user.begin(), as_user.end());
        return words;
    };
    outcome got = run(command({unix_to_msdos, path("unreadable"), path("locked/out")}));
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.printed, "Cannot open input file " + path("unreadable") + "\n");
    got = run(command({unix_to_msdos, path("readable"), path("locked/out")}));
    EXPECT_EQ(got.status, 3);
    EXPECT_EQ(got.printed, "Cannot open output file " + path("locked/out") + "\n");
    EXPECT_FALSE(fs::exists(path("locked/out")));
}

// An output that names the file standard output writes gets the text through standard output
// itself: whatever stdout is, its warnings and the text all reach it, in order, and what it held
// stays.
TEST_F(EndToEnd, WritesAnOutputThatIsStandardOutputThroughIt) {
    const std::string text = "one\ntwo\nthree\n";
    write_file(path("in"), text + "\x1a" + "after the end");
    // What remains of `mixed` once each whole message is taken out; empty when one is missing.
    const auto text_of = [](std::string mixed) {
        int messages = 0;
        for (const std::string message : {"Non-CRLF Line\n", "EOF\n"}) {
            for (std::size_t at; (at = mixed.find(message)) != std::string::npos; ++messages) {
                mixed.erase(at, message.size());
            }
        }
        return messages == 4 ? mixed : std::string();
    };
    const outcome piped = run({msdos_to_unix, "in", "/dev/stdout"}, folder);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(text_of(piped.printed), text) << piped.printed;

    struct redirected_case {
        std::string output, redirection, held;  // the file "mix" holds `held` before the run
    };
    const std::vector<redirected_case> cases = {
        {"/dev/stdout", ">", ""},
        {"/dev/fd/1", ">>", "kept\n"},
        {"mix", ">", ""},
        {"./mix", ">>", "kept\n"},
    };
    std::string program;
    for (const std::string& word : as_started({msdos_to_unix})) program += "'" + word + "' ";
    for (const redirected_case& c : cases) {
        SCOPED_TRACE(c.output + " " + c.redirection);
        write_file(path("mix"), c.held);
        const outcome got =
            run({"sh", "-c", program + "in " + c.output + " " + c.redirection + " mix"}, folder);
        EXPECT_EQ(got.status, 0);
        const std::string mixed = read_file(path("mix"));
        ASSERT_TRUE(mixed.starts_with(c.held)) << mixed;
        EXPECT_EQ(text_of(mixed.substr(c.held.size())), text) << mixed;
    }
}

TEST_F(EndToEnd, KeepsTheOriginalWhenAnInPlaceRunIsInterrupted) {
    if (!on_path("strace")) GTEST_SKIP() << "strace is not installed";
    for (const auto& [signal_number, signal_name] :
         {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"},
          std::pair{SIGHUP, "SIGHUP"}}) {
        write_file(path("f"), dos_text);
        // The signal arrives as the converted text is written into the temporary file.
        const outcome got =
            run({"strace", "-o", "/dev/null", "-e", "trace=" + write_calls, "-e",
                 "inject=" + write_calls + ":signal=" + signal_name, unix_to_msdos, "f", "f"},
                {folder});
        EXPECT_EQ(got.signal, signal_number) << signal_name << ": the process ends by the signal";
        EXPECT_EQ(read_file(path("f")), dos_text);
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"f"});
    }
}
#endif

}  // namespace
