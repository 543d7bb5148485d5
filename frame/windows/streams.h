// The Windows handle under a C stream, a stream on a handle, and a file's bytes copied by handle.
#pragma once

#include <windows.h>

#include <cstdio>

HANDLE handle_of(std::FILE* stream);

// A stream for writing on a file opened here; nullptr, the file closed, when there is none.
std::FILE* stream_on(HANDLE file);

// Copies the file `from` to the file `to` in blocks, each from where it stands; false when a read
// or a write fails.
bool copy_content(HANDLE from, HANDLE to);
