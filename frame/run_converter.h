// The command frame shared by both converters: checks the command line, opens the input and the
// output, feeds every input byte, high bit cleared, to the program's byte rule, closes both files
// and turns the outcome into the exit status.
#pragma once

#include <cstddef>

#include "frame/byte_rule.h"

// The frame reads and converts the input in blocks of at most this size (a pipe gives less a
// read), and an in-place run copies a file back in pieces of it. Converting 256 MiB of CR LF
// text in /dev/shm took, relative to 256 KiB (median of 15 paired runs): 64 KiB 1.06,
// 128 KiB 1.02, 512 KiB 1.00, 1 MiB 0.99. Larger blocks gain about 1% for three times the memory.
inline constexpr std::size_t block_size = 256 * 1024;

// Runs one conversion from argv[1] to argv[2]. Returns 0 on success and -1 when reading, writing
// or closing failed; ends the process itself with status 1, 2 or 3 on a usage or open error.
int run_converter(int argc, char** argv, const char* description, byte_rule& rule);
