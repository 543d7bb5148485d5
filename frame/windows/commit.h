// The text file of an in-place run, from its making to its taking the original's place (or
// its removal), whatever ends the process on the way.
#pragma once

#include <windows.h>

#include <string>

#include "frame/windows/identity.h"

// What an in-place run holds from the opening of the output to its closing.
struct in_place_run {
    std::wstring real_path;  // the original itself, links resolved
    // The original, open against other writers and deleters until the new text takes its place.
    HANDLE held = INVALID_HANDLE_VALUE;
    // Its folder, open against renaming and deletion to the end of the process: Windows renames
    // no folder that holds an open file, but wine does, and then deletes the text file by
    // the name that it had.
    HANDLE folder = INVALID_HANDLE_VALUE;
    file_state original;      // as the run holds it
    file_state sealed;        // the text file as it was made like the original
    bool write_back = false;  // the converted text goes back into the original
};

// Every console event ends the process unless handled: Ctrl-C, Ctrl-Break, the closing of the
// console, log-off and shutdown. Each now removes the text file first.
void remove_text_file_on_console_events();

// Creates the text file in the folder of `real_path`, exclusively, with the attributes
// `attributes`, and records it; answers a handle for its stream, its path in `path`, or
// INVALID_HANDLE_VALUE. It is shared with nobody: no other program can read, write, rename or
// delete it.
HANDLE create_text_file_beside(const std::wstring& real_path, DWORD attributes, std::wstring& path);

// Removes the recorded text file; false when it is there and cannot be removed.
bool remove_text_file();

// Puts the finished text file in the original's place, written back or by rename as `run`
// says, if neither has changed meanwhile; the hold on the original ends. True when it is there.
bool commit_in_place(in_place_run& run);
