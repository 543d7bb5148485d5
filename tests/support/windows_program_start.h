// How the tests start the built programs on Windows, and what a run showed. The tests include
// program_start.h, which includes this.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"

// What a run of a program showed: its exit status and what it printed.
struct outcome {
    int status = -1;
    std::string printed;
};

// The programs as every test starts them.
inline const std::string msdos_to_unix = MSDOS_TO_UNIX;
inline const std::string unix_to_msdos = UNIX_TO_MSDOS;

// One start of a program: its words, and how its process is set up.
struct invocation {
    std::vector<std::string> words = {};  // the converter and its paths
    std::filesystem::path folder = {};    // working folder, when not this process's
    bool own_console = false;             // on a new console without a window
    bool no_standard_streams = false;     // started without standard input, output or error
    std::wstring last_word = {};          // a last argument in UTF-16 as it is, which UTF-8
                                          // may have no form for
};

// A program started, its standard output a pipe that nobody has read yet, or only up to the
// bytes `printed`.
struct started {
    HANDLE process = nullptr;
    HANDLE output = nullptr;
    std::string printed;
};

// Quotes one word of a command line so that the C run-time library of the program started
// parses it back unchanged: backslashes count only before a double quote.
inline std::string quoted(const std::string& word) {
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

inline started start(const invocation& run) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE output = nullptr;
    HANDLE program_output = nullptr;
    if (!run.no_standard_streams && !CreatePipe(&output, &program_output, &inherited, 0)) {
        return {};
    }
    if (output != nullptr) SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0);
    std::string command_line;
    for (const std::string& word : run.words) {
        command_line += (command_line.empty() ? "" : " ") + quoted(word);
    }
    std::wstring wide_command_line = wide(command_line);
    if (!run.last_word.empty()) wide_command_line += L" \"" + run.last_word + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    if (!run.no_standard_streams) {
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = program_output;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION process{};
    const std::wstring folder = wide(utf8(run.folder));
    const bool begun =
        CreateProcessW(nullptr, wide_command_line.data(), nullptr, nullptr, TRUE,
                       run.own_console ? CREATE_NO_WINDOW : 0, nullptr,
                       folder.empty() ? nullptr : folder.c_str(), &startup, &process);
    if (program_output != nullptr) CloseHandle(program_output);
    if (!begun) {
        if (output != nullptr) CloseHandle(output);
        return {};
    }
    CloseHandle(process.hThread);
    return {process.hProcess, output, {}};
}

// Waits until the program prints, and keeps the first byte for finish(); false when it ends
// first. A converter prints only once its output is open and set up, and, its output unread,
// then stalls before it can end.
inline bool await_printing(started& program) {
    char first = 0;
    DWORD n = 0;
    if (program.output == nullptr || !ReadFile(program.output, &first, 1, &n, nullptr) || n == 0) {
        return false;
    }
    program.printed.push_back(first);
    return true;
}

// Reads what the program prints until it ends, and its exit status.
inline outcome finish(const started& program) {
    outcome result;
    if (program.process == nullptr) return result;
    result.printed = program.printed;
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

// Messages go to standard output as a text stream, whose lines end in CR LF.
inline std::string as_printed(const std::string& lines) {
    std::string printed;
    for (char c : lines) {
        if (c == '\n') printed.push_back('\r');
        printed.push_back(c);
    }
    return printed;
}
