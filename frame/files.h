// Opening and closing the two files, and the safe replacement of a file converted in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Opens each standard stream (0, 1, 2) that is closed on a file that every use of it fails on,
// so that neither data file can take its number and receive the messages. Called before either
// file is opened; on POSIX, the process ends with status 255 when a stream cannot be reserved.
void reserve_standard_streams();

// Opens the input in binary mode; nullptr when it cannot be opened or is a directory.
std::FILE* open_input(const char* path);

// Reads up to `size` bytes of the input into `block`: what a pipe or a terminal has at hand, as
// it comes, so that the run passes it on while the writer goes on; from a file, a whole block
// but at its end. Answers the count, 0 once the input has ended, -1 when reading failed.
std::ptrdiff_t read_input(std::FILE* input, unsigned char* block, std::size_t size);

// What a run converting a file in place holds, each platform its own.
struct in_place_run;

// The output of a run: the named file itself or, when that is the input file, a new file beside
// the real file that takes its place only once the whole conversion has succeeded.
struct output_file {
    std::FILE* stream = nullptr;
    in_place_run* in_place = nullptr;  // the run, when the output is the input; else null
    // Nothing is made or written until the text first differs from the input, as the platform
    // chooses for a file converted in place; till then, the text read is the text converted.
    bool unchanged = false;
};

// Opens the output named `path` in binary mode, created or emptied, or in place when it is the
// same file as `input`, opened by open_input() as `input_path`. False when it (or the text file
// of an in-place run) cannot be created. A pipe on either side is widened, where the system can,
// to hold a block of input or a converted block: a converted block of LF text outgrew a pipe of
// 64 KiB, and each write then waited for the reader.
bool open_output(std::FILE* input, const char* input_path, const char* path, output_file& out);

// What open_changed_output() did.
enum class changed_output {
    made,     // the output's stream is there, and holds the text read before the change
    refused,  // no file for the converted text can be made as the original is: nothing was made
    failed,   // the text before the change could not be copied: the run has failed
};

// The converted text of an output left `unchanged` differs from the input after its first
// `matched` bytes: makes the output's stream, on a file that holds those bytes of the input,
// which are their own conversion.
changed_output open_changed_output(std::FILE* input, output_file& out, std::uint64_t matched);

// Closes the output. In place, the text file then replaces the original when `converted` and
// everything succeeded, and is removed otherwise; a text left `unchanged` leaves the original
// untouched, so that make and backups see no change. True when the close (and the replacement)
// succeeded.
bool close_output(output_file& out, bool converted);
