// The built programs, run as a user runs them, in a fresh folder per test: what they print, their
// exit status and the bytes they leave on disk.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/file_bytes.h"
#include "tests/program_start.h"

namespace {

namespace fs = std::filesystem;

const std::string msdos_to_unix = MSDOS_TO_UNIX;
const std::string unix_to_msdos = UNIX_TO_MSDOS;
const std::string msdos_usage = "Converts MSDOS input text file => UNIX text file\n";
const std::string unix_usage = "Converts UNIX input text file => MSDOS text file\n";

// Messages go to standard output as a text stream, whose lines end in CR LF on Windows.
std::string as_printed(const std::string& lines) {
#if defined(_WIN32)
    std::string printed;
    for (char c : lines) {
        if (c == '\n') printed.push_back('\r');
        printed.push_back(c);
    }
    return printed;
#else
    return lines;
#endif
}

struct outcome {
    int status = -1;  // the exit status; on POSIX -1 when a signal ended the process
    int signal = 0;
    std::string printed;
};

struct run_options {
    fs::path folder;                          // working folder, when not this process's
#if defined(_WIN32)
    bool own_console = false;                 // on a new console without a window
#else
    rlim_t file_size_limit = RLIM_INFINITY;  // with SIGXFSZ ignored, so writes past it fail
#endif
};

#if defined(_WIN32)
// Quotes one word of a command line so that the C run-time library of the program started
// parses it back unchanged: backslashes count only before a double quote.
std::string quoted(const std::string& word) {
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(2 * backslashes, '\\');
    quoted.push_back('"');
    return quoted;
}

// A program started, its standard output a pipe that nobody has read yet.
struct started_program {
    HANDLE process = nullptr;
    HANDLE output = nullptr;
};

started_program start(const std::vector<std::string>& command, const run_options& options = {}) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE output = nullptr;
    HANDLE program_output = nullptr;
    if (!CreatePipe(&output, &program_output, &inherited, 0)) return {};
    SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0);
    std::string command_line;
    for (const std::string& word : command) {
        command_line += (command_line.empty() ? "" : " ") + quoted(word);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = program_output;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    const std::string folder = options.folder.string();
    const bool started = CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                                        options.own_console ? CREATE_NO_WINDOW : 0, nullptr,
                                        folder.empty() ? nullptr : folder.c_str(), &startup,
                                        &process);
    CloseHandle(program_output);
    if (!started) {
        CloseHandle(output);
        return {};
    }
    CloseHandle(process.hThread);
    return {process.hProcess, output};
}

// Reads what the program prints until it ends, and its exit status.
outcome finish(const started_program& program) {
    outcome result;
    if (program.process == nullptr) return result;
    if (program.output != nullptr) {
        char buffer[4096];
        for (DWORD n; ReadFile(program.output, buffer, sizeof buffer, &n, nullptr) && n > 0;) {
            result.printed.append(buffer, n);
        }
        CloseHandle(program.output);
    }
    WaitForSingleObject(program.process, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(program.process, &status);
    CloseHandle(program.process);
    result.status = static_cast<int>(status);
    return result;
}

// Runs `command` with standard output captured.
outcome run(const std::vector<std::string>& command, const run_options& options = {}) {
    return finish(start(command, options));
}
#else
// Runs `command` with standard output captured.
outcome run(const std::vector<std::string>& command, const run_options& options = {}) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipe_ends[1], STDOUT_FILENO);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) _exit(126);
        if (options.file_size_limit != RLIM_INFINITY) {
            const rlimit limit{options.file_size_limit, options.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
            std::signal(SIGXFSZ, SIG_IGN);
        }
        const std::vector<std::string> words = as_started(command);
        std::vector<char*> argv;
        for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipe_ends[1]);
    outcome result;
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) result.printed.append(buffer, static_cast<std::size_t>(n));
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

bool on_path(const std::string& tool) {
    return run({"sh", "-c", "command -v " + tool + " >/dev/null"}).status == 0;
}
#endif

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class EndToEnd : public testing::Test {
protected:
    void SetUp() override {
        const std::string name = "line-ends-test-" + std::to_string(std::random_device()());
        folder = fs::temp_directory_path() / name;
        ASSERT_TRUE(fs::create_directory(folder)) << folder;
        // Open to all, so that the same folder serves runs as an unprivileged user.
        fs::permissions(folder, fs::perms::all);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(folder / "locked", fs::perms::owner_all, ignored);
        fs::remove_all(folder, ignored);
    }
    std::string path(const std::string& name) const { return (folder / name).string(); }

    fs::path folder;
};

const std::string dos_text = "one\r\ntwo\nthree\r\n\x1a" "after the end\r\n";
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
    for (const auto& [program, description] : {std::pair{msdos_to_unix, msdos_usage}, std::pair{unix_to_msdos, unix_usage}}) {
        for (const std::vector<std::string>& command : {std::vector{program}, std::vector{program, std::string("only")}}) {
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
    write_file(path("in"), std::string(300000, 'x') + "\r\n");
    for (const std::string& program : {msdos_to_unix, unix_to_msdos}) {
        const outcome got = run({program, path("in"), "/dev/full"});
        EXPECT_EQ(got.status, 255) << program;
        EXPECT_EQ(got.printed, "");
    }
}

// One way of naming the input as the output of an in-place run, on either platform.
struct in_place_case {
    std::string output;          // how the output names the input file "f"
    std::string converted;       // the name that then holds the converted text
    std::string left_as_it_was;  // a name that keeps the old text, if any
};

#if !defined(_WIN32)
TEST_F(EndToEnd, EndsWith255WhenAReadFails) {
    if (!on_path("strace")) GTEST_SKIP() << "strace is not installed";
    write_file(path("in"), dos_text);
    for (const std::string& program : {msdos_to_unix, unix_to_msdos}) {
        // Every read of the input fails; the rest of the process reads as usual.
        // (A sanitizer build's leak check cannot run under a tracer.)
        const outcome got = run({"strace", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0",
                                 "-P", path("in"), "-e", "inject=read:error=EIO", program,
                                 path("in"), path("out")});
        EXPECT_EQ(got.status, 255) << program;
        EXPECT_EQ(got.printed, "");
    }
}

TEST_F(EndToEnd, RespectsFilePermissions) {
    // Root may read and write anything, so as root the programs run as nobody.
    std::vector<std::string> as_user;
    if (geteuid() == 0) {
        if (!on_path("setpriv")) GTEST_SKIP() << "setpriv is not installed";
        as_user = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    write_file(path("unreadable"), "text\n");
    fs::permissions(path("unreadable"), fs::perms::none);
    write_file(path("readable"), "text\n");
    fs::permissions(path("readable"), fs::perms::owner_all | fs::perms::others_read);
    fs::create_directory(path("locked"));
    fs::permissions(path("locked"), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);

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

TEST_F(EndToEnd, ConvertsInPlaceUnderAnyNameOfTheFile) {
    fs::create_directory(path("sub"));
    const std::vector<in_place_case> cases = {
        {"f", "f", ""},
        {"sub/../f", "f", ""},
        {"link", "f", ""},         // a symbolic link to f: it stays a link
        {"hard", "hard", "f"},     // a hard link: replaced by name, as rename does
    };
    for (const in_place_case& c : cases) {
        SCOPED_TRACE(c.output);
        write_file(path("f"), dos_text);
        fs::permissions(path("f"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        if (c.output == "link") fs::create_symlink("f", path("link"));
        if (c.output == "hard") fs::create_hard_link(path("f"), path("hard"));

        const outcome got = run({msdos_to_unix, "f", c.output}, {folder});
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.printed, "Non-CRLF Line\nEOF\n");
        EXPECT_EQ(read_file(path(c.converted)), "one\ntwo\nthree\n");
        EXPECT_EQ(fs::status(path(c.converted)).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        if (!c.left_as_it_was.empty()) {
            EXPECT_EQ(read_file(path(c.left_as_it_was)), dos_text);
        }
        if (c.output == "link") {
            EXPECT_TRUE(fs::is_symlink(path("link")));
        }

        fs::remove(path(c.output));
        fs::remove(path("f"));
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"sub"}) << "a stray file is left";
    }
}

TEST_F(EndToEnd, KeepsTheOriginalWhenAnInPlaceRunFails) {
    const std::string original = std::string(1 << 20, 'x') + "\n";
    write_file(path("f"), original);
    run_options small_files{folder, 64 * 1024};
    const outcome got = run({unix_to_msdos, "f", "./f"}, small_files);
    EXPECT_EQ(got.status, 255);
    EXPECT_TRUE(read_file(path("f")) == original);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"f"});
}

TEST_F(EndToEnd, KeepsTheOriginalWhenAnInPlaceRunIsInterrupted) {
    if (!on_path("strace")) GTEST_SKIP() << "strace is not installed";
    for (const auto& [signal_number, signal_name] :
         {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGHUP, "SIGHUP"}}) {
        write_file(path("f"), dos_text);
        // The signal arrives as the converted text is written into the temporary file.
        const outcome got = run({"strace", "-o", "/dev/null", "-e", "trace=write", "-e",
                                 std::string("inject=write:signal=") + signal_name, unix_to_msdos,
                                 "f", "f"},
                                {folder});
        EXPECT_EQ(got.signal, signal_number) << signal_name << ": the process ends by the signal";
        EXPECT_EQ(read_file(path("f")), dos_text);
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"f"});
    }
}
#else
TEST_F(EndToEnd, ConvertsInPlaceUnderAnyNameOfTheFile) {
    fs::create_directory(path("sub"));
    const std::vector<in_place_case> cases = {
        {"f", "f", ""},
        {".\\f", "f", ""},
        {"sub/..\\f", "f", ""},
        {path("f"), "f", ""},
        {"F", "f", ""},         // names differ in case only: the file keeps its own
        {"hard", "hard", "f"},  // a hard link: replaced by name, as rename does
    };
    for (const in_place_case& c : cases) {
        SCOPED_TRACE(c.output);
        write_file(path("f"), dos_text);
        ASSERT_TRUE(SetFileAttributesA(path("f").c_str(), FILE_ATTRIBUTE_HIDDEN));
        if (c.output == "hard") fs::create_hard_link(path("f"), path("hard"));

        const outcome got = run({msdos_to_unix, "f", c.output}, {folder});
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.printed, as_printed("Non-CRLF Line\nEOF\n"));
        EXPECT_EQ(read_file(path(c.converted)), "one\ntwo\nthree\n");
        EXPECT_NE(GetFileAttributesA(path(c.converted).c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
        if (!c.left_as_it_was.empty()) {
            EXPECT_EQ(read_file(path(c.left_as_it_was)), dos_text);
        }

        std::vector<std::string> names = {c.converted, "sub"};
        if (!c.left_as_it_was.empty()) names.push_back(c.left_as_it_was);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names_in(folder), names) << "a stray file is left, or a name has changed";
        for (const std::string& name : names) {
            if (name != "sub") fs::remove(path(name));
        }
    }
}

TEST_F(EndToEnd, KeepsTheOriginalWhenAnInPlaceRunFails) {
    write_file(path("f"), dos_text);

    // Another program holds the file open and does not let it be replaced: the conversion runs,
    // and its result must not take the file's place.
    const HANDLE held = CreateFileA(path("f").c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    outcome got = run({unix_to_msdos, "f", ".\\f"}, {folder});
    CloseHandle(held);
    EXPECT_EQ(got.status, 255);
    EXPECT_EQ(got.printed, "");
    EXPECT_EQ(read_file(path("f")), dos_text);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"f"});

    // A read-only file is not converted in place, as Windows would not write it otherwise.
    ASSERT_TRUE(SetFileAttributesA(path("f").c_str(), FILE_ATTRIBUTE_READONLY));
    got = run({unix_to_msdos, "f", "F"}, {folder});
    SetFileAttributesA(path("f").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(got.status, 3);
    EXPECT_EQ(got.printed, as_printed("Cannot open output file F\n"));
    EXPECT_EQ(read_file(path("f")), dos_text);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"f"});

    // Nobody reads what the program prints, so its warnings are lost: the run has not succeeded.
    const std::string warned_lines = std::string(1 << 16, '\n') + "\r";
    write_file(path("f"), warned_lines);
    started_program program = start({msdos_to_unix, "f", "f"}, {folder});
    CloseHandle(program.output);
    program.output = nullptr;
    got = finish(program);
    EXPECT_EQ(got.status, 255);
    EXPECT_TRUE(read_file(path("f")) == warned_lines);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"f"});
}

// This process stays on when the Ctrl-C that it sends to its program reaches it too.
BOOL WINAPI ignore_interrupt(DWORD event) { return event == CTRL_C_EVENT; }

TEST_F(EndToEnd, KeepsTheOriginalWhenAnInPlaceRunIsInterrupted) {
    // Every LF draws a warning, and nobody reads them before the Ctrl-C: the program waits to
    // print them, its temporary file open, long before it could end.
    const std::string warned_lines = std::string(1 << 20, '\n') + "\r";
    write_file(path("f"), warned_lines);
    run_options own_console{folder};
    own_console.own_console = true;
    const started_program program = start({msdos_to_unix, "f", "f"}, own_console);
    ASSERT_NE(program.process, nullptr);
    // The program makes its temporary file at once; the bound only ends a broken run's wait.
    const auto temporary_file_made = [&] { return names_in(folder).size() == 2; };
    for (int waited_ms = 0; !temporary_file_made() && waited_ms < 10000; waited_ms += 10) Sleep(10);
    EXPECT_TRUE(temporary_file_made());

    // Ctrl-C reaches every process of a console: this one joins the program's for it, and
    // leaves it again, so that the console ends with the program.
    FreeConsole();
    EXPECT_TRUE(AttachConsole(GetProcessId(program.process)));
    SetConsoleCtrlHandler(ignore_interrupt, TRUE);
    EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    FreeConsole();

    const outcome got = finish(program);
    EXPECT_EQ(got.status, static_cast<int>(STATUS_CONTROL_C_EXIT));
    EXPECT_TRUE(read_file(path("f")) == warned_lines);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"f"});
}
#endif

}  // namespace
