// How the tests start the built programs and collect what a run showed. What a start takes, how
// it is made and what it shows are each platform's own: windows_program_start.h,
// posix_program_start.h; what follows is common to both.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32)
#include "tests/support/windows_program_start.h"
#else
#include "tests/support/posix_program_start.h"
#endif

inline outcome run(const invocation& program) { return finish(start(program)); }

// Runs `words` in `folder` (this process's own when empty), with standard output captured.
inline outcome run(const std::vector<std::string>& words,
                   const std::filesystem::path& folder = {}) {
    invocation program;
    program.words = words;
    program.folder = folder;
    return run(program);
}
