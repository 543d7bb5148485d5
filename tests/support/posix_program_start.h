// How the tests start the built programs on POSIX systems, and what a run showed. The tests
// include program_start.h, which includes this. A cross build's programs cannot start by name on
// this machine: they start through the emulator that runs the tests themselves
// (PROGRAM_EMULATOR, its command words separated by blanks).
#pragma once

#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// What a run of a program showed: how it ended and what it printed.
struct outcome {
    int status = -1;  // the exit status; -1 when a signal ended the process
    int signal = 0;
    std::string printed;
    long peak_kib = 0;  // the most memory the process held at once
};

// Whether a user who is neither the built program's owner nor in its group may start it: every
// folder above it open to others, the program readable (by an emulator) and executable.
inline bool startable_by_others(const std::filesystem::path& program) {
    namespace fs = std::filesystem;
    std::error_code failed;
    const fs::path found = fs::canonical(program, failed);
    if (failed) return false;
    const fs::perms readable_and_executable = fs::perms::others_read | fs::perms::others_exec;
    if ((fs::status(found).permissions() & readable_and_executable) != readable_and_executable) {
        return false;
    }
    for (fs::path folder = found.parent_path();; folder = folder.parent_path()) {
        if ((fs::status(folder).permissions() & fs::perms::others_exec) == fs::perms::none) {
            return false;
        }
        if (folder == folder.root_path()) return true;
    }
}

// The built program at `built`, where the users that the tests run it as can start it. The build
// tree may lie in a folder that no one else may enter (root's home folder, mode 0700 on Debian):
// a test run as root then starts a copy, in a folder of its own that all may enter, removed as
// the test process ends.
inline std::string startable_by_all(const std::string& built) {
    namespace fs = std::filesystem;
    if (geteuid() != 0 || startable_by_others(built)) return built;
    struct copies_folder {
        fs::path path;
        pid_t maker = getpid();  // a child forked from the test that exits leaves it alone
        ~copies_folder() {
            std::error_code ignored;
            if (!path.empty() && getpid() == maker) fs::remove_all(path, ignored);
        }
    };
    static const copies_folder copies = [] {
        std::string name = (fs::temp_directory_path() / "line-ends-programs-XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr) return copies_folder{};
        fs::permissions(name, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        return copies_folder{name};
    }();
    const fs::path copy = copies.path / fs::path(built).filename();
    std::error_code failed;
    if (copies.path.empty() ||
        !fs::copy_file(built, copy, fs::copy_options::overwrite_existing, failed)) {
        return built;  // the runs as other users then fail, with status 127 from start
    }
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return copy.string();
}

// The programs as every test starts them.
inline const std::string msdos_to_unix = startable_by_all(MSDOS_TO_UNIX);
inline const std::string unix_to_msdos = startable_by_all(UNIX_TO_MSDOS);

// Each family of system calls under all its names, for strace's -e trace= and inject=. C libraries
// differ in the call a function makes: glibc's stdio reads and writes with read and write, musl's
// with readv and writev; glibc's stat, lstat and fstat call newfstatat, musl's stat, lstat and
// fstat. A fault meant for the family names every member; "?" passes over a name that this
// processor lacks.
inline const std::string read_calls = "read,readv,pread64,preadv,preadv2";
inline const std::string write_calls = "write,writev,pwrite64,pwritev,pwritev2";
inline const std::string stat_calls = "?stat,?lstat,fstat,?newfstatat,statx";

#if defined(PROGRAM_EMULATOR)
constexpr bool programs_emulated = true;
#else
constexpr bool programs_emulated = false;
#endif

// `command` with the emulator's words before the built program that it starts, also when a tool
// such as strace starts it. A program named later is an argument: a path to read, say.
inline std::vector<std::string> as_started(const std::vector<std::string>& command) {
#if defined(PROGRAM_EMULATOR)
    std::vector<std::string> started = command;
    const auto program = std::find_if(started.begin(), started.end(), [](const std::string& word) {
        return word == msdos_to_unix || word == unix_to_msdos;
    });
    std::istringstream words(PROGRAM_EMULATOR);
    std::vector<std::string> emulator;
    for (std::string word; words >> word;) emulator.push_back(word);
    if (program != started.end()) started.insert(program, emulator.begin(), emulator.end());
    return started;
#else
    return command;
#endif
}

// A user that a program runs as (the test runs as root).
struct user {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

// One start of a program: its words, and how its process is set up.
struct invocation {
    std::vector<std::string> tracer = {};  // a program that starts this one (strace), or none
    std::vector<std::string> words = {};   // the converter and its paths
    std::filesystem::path folder = {};     // the working folder
    std::optional<user> as = {};           // run as this user
    std::vector<int> closed = {};          // standard streams that the program starts without
    bool output_unread = false;            // standard output a pipe that nobody reads
    rlim_t file_size_limit = RLIM_INFINITY;
    int ignored_signal = 0;           // a signal the program inherits as ignored
    bool tracer_output_read = false;  // standard error a pipe, for wait_for_call()
};

struct started {
    pid_t child = -1;
    int output = -1;         // the read end of the program's standard output
    int tracer_output = -1;  // the read end of its standard error, which its tracer writes
};

// The type of setgroups' count of groups: Linux's is a size_t, macOS's and the BSDs' an int.
template <typename count>
count group_count_type(int (*)(count, const gid_t*));

inline started start(const invocation& run) {
    int pipe_ends[2];
    int error_ends[2] = {-1, -1};
    if (pipe(pipe_ends) != 0) return {};
    if (run.tracer_output_read && pipe(error_ends) != 0) {
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipe_ends[1], STDOUT_FILENO);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        if (error_ends[1] >= 0) {
            dup2(error_ends[1], STDERR_FILENO);
            close(error_ends[0]);
            close(error_ends[1]);
        }
        for (int fd : run.closed) close(fd);
        if (!run.folder.empty() && chdir(run.folder.c_str()) != 0) _exit(126);
        // A signal that dumps core would leave a core file in the folder.
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (run.file_size_limit != RLIM_INFINITY) {
            const rlimit limit{run.file_size_limit, run.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (run.ignored_signal != 0) std::signal(run.ignored_signal, SIG_IGN);
        if (run.as) {
            // Root's setgid and setuid set the real, effective and saved IDs alike.
            const auto groups =
                static_cast<decltype(group_count_type(&setgroups))>(run.as->groups.size());
            if (setgroups(groups, run.as->groups.data()) != 0 || setgid(run.as->gid) != 0 ||
                setuid(run.as->uid) != 0) {
                _exit(126);
            }
        }
        std::vector<std::string> command = run.tracer;
        command.insert(command.end(), run.words.begin(), run.words.end());
        const std::vector<std::string> words = as_started(command);
        std::vector<char*> argv;
        for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipe_ends[1]);
    if (error_ends[1] >= 0) close(error_ends[1]);
    if (run.output_unread) {
        close(pipe_ends[0]);
        return {child, -1, error_ends[0]};
    }
    return {child, pipe_ends[0], error_ends[0]};
}

// Whether the traced line `shown` is a call of one of `calls`, names parted by commas as strace
// takes them.
inline bool names_call(std::string_view calls, std::string_view shown) {
    for (std::size_t at = 0; at <= calls.size();) {
        const std::size_t end = std::min(calls.find(',', at), calls.size());
        const std::string_view call = calls.substr(at, end - at);
        if (shown.starts_with(call) && shown.substr(call.size()).starts_with("(")) return true;
        at = end + 1;
    }
    return false;
}

// Waits until the tracer of `program` (strace, showing `calls` on standard error, which it
// writes unbuffered) shows it begin its `when`th call of one of `calls`: strace shows a call's
// start as the call is entered, before any delay that it puts there. False when the tracer ends
// first.
inline bool wait_for_call(const started& program, const std::string& calls, int when) {
    std::string line;
    int seen = 0;
    bool counted = false;  // this line's call is seen
    char buffer[4096];
    for (ssize_t n; (n = read(program.tracer_output, buffer, sizeof buffer)) > 0;) {
        for (const char c : std::string_view(buffer, static_cast<std::size_t>(n))) {
            if (c == '\n') {
                line.clear();
                counted = false;
                continue;
            }
            line.push_back(c);
            // A line starts with the call, after "[pid N] " where more processes are traced.
            std::string_view shown = line;
            if (shown.starts_with("[pid")) {
                const std::size_t pid_end = shown.find("] ");
                shown = pid_end == std::string_view::npos ? std::string_view()
                                                          : shown.substr(pid_end + 2);
            }
            if (!counted && names_call(calls, shown)) {
                counted = true;
                if (++seen == when) return true;
            }
        }
    }
    return false;
}

// Reads what the program prints until it ends, and how it ended. Its tracer's output is read
// alongside and dropped, so that a tracer with much to say never waits for room in its pipe.
inline outcome finish(const started& program) {
    outcome result;
    pollfd open_ends[2] = {{program.output, POLLIN, 0}, {program.tracer_output, POLLIN, 0}};
    while (open_ends[0].fd >= 0 || open_ends[1].fd >= 0) {
        if (poll(open_ends, 2, -1) < 0) break;
        for (pollfd& end : open_ends) {
            if (end.fd < 0 || end.revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(end.fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(end.fd);
                end.fd = -1;  // poll passes over it from now on
            } else if (end.fd == program.output) {
                result.printed.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    int status = 0;
    rusage usage{};
    if (program.child < 0 || wait4(program.child, &status, 0, &usage) != program.child) {
        return result;
    }
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.peak_kib = usage.ru_maxrss;
    return result;
}

// Messages go to standard output as they are.
inline std::string as_printed(const std::string& lines) { return lines; }

// Whether `tool` can be started by its name.
inline bool on_path(const std::string& tool) {
    return finish(start({{}, {"sh", "-c", "command -v " + tool + " >/dev/null"}})).status == 0;
}
