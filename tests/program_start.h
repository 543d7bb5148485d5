// How the tests start the built programs. A cross build's programs cannot start by name on this
// machine: they start through the emulator that runs the tests themselves (PROGRAM_EMULATOR, its
// command words separated by blanks).
#pragma once

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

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
