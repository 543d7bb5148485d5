// The size of the blocks that the frame reads, converts and writes.
#pragma once

#include <cstddef>

// The frame reads and converts the input in blocks of at most this size (a pipe gives less a
// read), and an in-place run copies a file back in pieces of it. Converting 256 MiB of CR LF
// text in /dev/shm took, relative to 256 KiB (median of 15 paired runs): 64 KiB 1.06,
// 128 KiB 1.02, 512 KiB 1.00, 1 MiB 0.99. Larger blocks gain about 1% for three times the memory.
inline constexpr std::size_t block_size = 256 * 1024;
