// The built programs, run as a user runs them, in a fresh folder per test: what they print, their
// exit status and the bytes they leave on disk.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string msdos_to_unix = MSDOS_TO_UNIX;
const std::string unix_to_msdos = UNIX_TO_MSDOS;
const std::string msdos_usage = "Converts MSDOS input text file => UNIX text file\n";
const std::string unix_usage = "Converts UNIX input text file => MSDOS text file\n";

struct outcome {
    int status = -1;  // the exit status, or -1 when a signal ended the process
    int signal = 0;
    std::string printed;
};

struct run_options {
    fs::path folder;                          // working folder, when not this process's
    rlim_t file_size_limit = RLIM_INFINITY;  // with SIGXFSZ ignored, so writes past it fail
};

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
        std::vector<char*> argv;
        for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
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

void write_file(const fs::path& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
}

std::string read_file(const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return "(missing)";
    std::string bytes;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class EndToEnd : public testing::Test {
protected:
    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "line-ends-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        folder = name;
        // Open to all, so that the same folder serves runs as an unprivileged user.
        fs::permissions(folder, fs::perms::all);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(folder / "locked", fs::perms::owner_all, ignored);
        fs::remove_all(folder, ignored);
    }
    fs::path path(const std::string& name) const { return folder / name; }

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
        EXPECT_EQ(got.printed, c.printed) << c.program;
        EXPECT_EQ(read_file(path("out")), c.output) << c.program;
    }
}

TEST_F(EndToEnd, PrintsUsageForFewerThanTwoPathsAndOpensNothing) {
    for (const auto& [program, description] : {std::pair{msdos_to_unix, msdos_usage}, std::pair{unix_to_msdos, unix_usage}}) {
        for (const std::vector<std::string>& command : {std::vector{program}, std::vector{program, std::string("only")}}) {
            const outcome got = run(command, {folder});
            EXPECT_EQ(got.status, 1);
            EXPECT_EQ(got.printed, "Syntax: " + program + " infile outfile\n" + description);
        }
    }
    EXPECT_TRUE(names_in(folder).empty());
}

TEST_F(EndToEnd, ReportsFilesThatCannotBeOpened) {
    fs::create_directory(path("folder"));
    write_file(path("in"), "text\r\n");
    struct open_case {
        fs::path input, output;
        int status;
        std::string printed;
    };
    const std::vector<open_case> cases = {
        {path("missing"), path("out"), 2, "Cannot open input file " + path("missing").string() + "\n"},
        {path("folder"), path("out"), 2, "Cannot open input file " + path("folder").string() + "\n"},
        {path("in"), path("no/out"), 3, "Cannot open output file " + path("no/out").string() + "\n"},
        {path("in"), path("folder"), 3, "Cannot open output file " + path("folder").string() + "\n"},
    };
    for (const std::string& program : {msdos_to_unix, unix_to_msdos}) {
        for (const open_case& c : cases) {
            write_file(path("out"), "untouched");
            const outcome got = run({program, c.input, c.output});
            EXPECT_EQ(got.status, c.status) << c.input << " " << c.output;
            EXPECT_EQ(got.printed, c.printed);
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
    write_file(path("in"), std::string(300000, 'x') + "\r\n");
    for (const std::string& program : {msdos_to_unix, unix_to_msdos}) {
        const outcome got = run({program, path("in"), "/dev/full"});
        EXPECT_EQ(got.status, 255) << program;
        EXPECT_EQ(got.printed, "");
    }
}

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
    EXPECT_EQ(got.printed, "Cannot open input file " + path("unreadable").string() + "\n");
    got = run(command({unix_to_msdos, path("readable"), path("locked/out")}));
    EXPECT_EQ(got.status, 3);
    EXPECT_EQ(got.printed, "Cannot open output file " + path("locked/out").string() + "\n");
    EXPECT_FALSE(fs::exists(path("locked/out")));
}

TEST_F(EndToEnd, ConvertsInPlaceUnderAnyNameOfTheFile) {
    fs::create_directory(path("sub"));
    struct in_place_case {
        std::string output;        // how the output names the input file "f"
        std::string converted;     // the name that then holds the converted text
        std::string left_as_it_was;  // a name that keeps the old text, if any
    };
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
    for (const char* signal_name : {"SIGINT", "SIGTERM", "SIGHUP"}) {
        write_file(path("f"), dos_text);
        // The signal arrives as the converted text is written into the temporary file.
        const outcome got = run({"strace", "-o", "/dev/null", "-e", "trace=write", "-e",
                                 std::string("inject=write:signal=") + signal_name, unix_to_msdos,
                                 "f", "f"},
                                {folder});
        EXPECT_NE(got.signal, 0) << signal_name << ": the process ends by the signal";
        EXPECT_EQ(read_file(path("f")), dos_text);
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"f"});
    }
}

}  // namespace
