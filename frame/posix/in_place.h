// A file converted in place, as one transaction:
//   begin   proves that the output is the input (in_place_begin.cpp);
//   create  chooses the strategy and makes the file that the converted text goes into, which
//           nobody else can open, by any name: once the text differs from the input, which it
//           gets as read so far; at the begin where only a rename can serve (in_place_create.cpp);
//   seal    gives it, once the text is whole, all it must carry (in_place_seal.cpp);
//   commit  puts the text in the original's place (in_place_commit.cpp);
//   abort   leaves the original and nothing else, or the converted text beside a half-written
//           original (in_place_abort.cpp).
// A strategy, rename or write-back, is the create, seal and commit of one way to take the
// original's place.
#pragma once

#include <sys/stat.h>

#include <string>

#include "frame/block_size.h"

struct in_place_strategy;

// What an in-place run holds from the opening of the output to its closing.
struct in_place_run {
    int folder_fd = -1;               // the real file's folder, where the text file lives
    bool folder_named_only = false;   // that descriptor cannot read the folder, nor sync it
    bool folder_append_only = false;  // a name made there cannot be removed
    std::string name;                 // the real file's name in that folder
    int original_fd = -1;             // the original, open for writing: the run may write it
    struct stat original_status {};   // the original as the run began
    std::string capability;           // the original's file capability, if it has one
    unsigned inode_flags = 0;         // the original's inode flags that its owner may set
    int text_fd = -1;                 // the file that holds the converted text
    bool text_unnamed = false;        // made without a name, until it is linked
    int text_folder_fd = -1;          // the folder of its name: `folder_fd`, `stage_fd` or spare
    std::string text_name;            // its name there, when it has one
    bool text_kept = false;           // the only whole copy of the converted text: it stays
    int stage_fd = -1;                // a folder of the runner's alone beside the file, or -1
    std::string stage_name;           // its name in `folder_fd`, while it is there
    int spare_fd = -1;                // the spare folder, where the text's copy is kept, or -1
    const in_place_strategy* strategy = nullptr;
};

struct in_place_strategy {
    bool (*create)(in_place_run& run);  // makes run.text_fd, empty, for the converted text
    bool (*seal)(in_place_run& run);    // after the last write: all the text file must carry
    bool (*commit)(in_place_run& run);  // puts the converted text in the original's place
};
extern const in_place_strategy rename_strategy;
extern const in_place_strategy write_back_strategy;

// The steps of the two strategies, in the files of their phases.
bool create_renamed(in_place_run& run);
bool create_written_back(in_place_run& run);
bool seal_renamed(in_place_run& run);
bool seal_written_back(in_place_run& run);
bool commit_renamed(in_place_run& run);
bool commit_written_back(in_place_run& run);

// Begins the in-place run of `original`, the output named `path` opened for writing and found
// to be the input, whose status is `input_status`: it reads what the original carries, and makes
// the text file only where a rename alone can take the original's place. False when the file is
// not to be converted in place; whatever was made is then gone.
bool begin_in_place(in_place_run& run, int original, const struct stat& input_status,
                    const char* path);

// Chooses the strategy and makes its text file, unless that is done. False when the file is not
// to be converted in place; whatever was made is then gone.
bool create_text(in_place_run& run);

// Writes the first `size` bytes of `input`, the original open for reading, into the new text
// file, which has none yet.
bool copy_start(in_place_run& run, int input, off_t size);

// Room for one piece of a copy between the original and the text file.
extern unsigned char copy_block[block_size];

// Removes the text file's name, unless the text is kept there, and closes the text file.
void abort_in_place(in_place_run& run);

// Removes the text file's name and its stage folder; false when either stays.
bool remove_text_names(in_place_run& run);

// The name still leads to the original.
bool names_original(const in_place_run& run);

// The original still has its name, and nobody has written to it or changed it since the run
// began (its change time stays, and its size, for a change within one tick of that clock).
bool original_unchanged(const in_place_run& run);

// The converted text's writes would clear nothing that this process cannot give back, and
// change no other name's content: the original may be written back.
bool write_back_allowed(const in_place_run& run);

// Creates the text file in `folder` under a new name, readable and writable by this process
// alone; an ending signal removes it.
int create_named_text(in_place_run& run, int folder);
// Gives the unnamed text file a new name in the folder.
bool name_text(in_place_run& run);
// Closes the text file; false when its close fails.
bool close_text(in_place_run& run);

// Puts the folder's names on disk.
bool sync_folder(const in_place_run& run);
// Puts the text file's name on disk, and its stage folder's.
bool sync_text_name(const in_place_run& run);
