// How the tests start the built programs. A cross build's programs cannot start by name on this
// machine: they start through the emulator that runs the tests themselves (PROGRAM_EMULATOR, its
// command words separated by blanks).
#pragma once

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

// What a run of a program showed: its exit status and what it printed.
struct outcome {
    int status = -1;  // the exit status; on POSIX -1 when a signal ended the process
    int signal = 0;
    std::string printed;
};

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
        return word == MSDOS_TO_UNIX || word == UNIX_TO_MSDOS;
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

#if !defined(_WIN32)
// In a child process made to run `command`: runs it, as started above; returns only when it
// cannot, and then ends the child.
[[noreturn]] inline void exec_started(const std::vector<std::string>& command) {
    const std::vector<std::string> words = as_started(command);
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// Reads what the program `child` prints on `output` (none when -1) until it ends, and how it
// ended.
inline outcome finish_started(pid_t child, int output) {
    outcome result;
    if (output >= 0) {
        char buffer[4096];
        for (ssize_t n; (n = read(output, buffer, sizeof buffer)) > 0;) {
            result.printed.append(buffer, static_cast<std::size_t>(n));
        }
        close(output);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return result;
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}
#endif
