// What the text file of an in-place run takes from the original, so that the replacement is
// the same file to everyone but for its text.
//
// ReplaceFileW would keep the creation time, the short name, the object id, the access list,
// encryption, compression and the named streams, but not the owner, the group, the audit list
// (SACL) or the integrity label; it encrypts the new file only as it replaces the original, after
// its text has been on disk in clear, and it has no place for a last check that nobody changed the
// original (wine's keeps none of it either). So the run gives the text file all of these
// itself, encryption before the first byte, and replaces by rename.
#pragma once

#include <windows.h>

#include <string>

#include "frame/windows/identity.h"

// The attributes that the text file is created with: those that say how a file is shown,
// archived and indexed, and encryption, which must be there before any text is. Read-only
// never gets this far (such a file is not converted in place), compression is set once the
// file exists, and the rest belong to the file system.
DWORD creation_attributes(DWORD original);

// Whether the text file, with the attributes `text_file`, keeps what the original's
// attributes say of its protection, storage and view.
bool storage_kept(DWORD original, DWORD text_file);

// Whether the text file, `sealed` as it was made like the original and `now` before it
// takes the original's place, still has what it was given: attributes (but for those that its
// writing sets) and security. Not its creation time, which wine moves with every write.
bool seal_kept(const file_state& sealed, const file_state& now);

enum class in_place_way {
    replace,     // the text file is the original's equal and takes its name
    write_back,  // it cannot be: the converted text goes back into the original itself
    refuse,      // neither can be done safely: the original stays as it is
};

// What follows from the outcome of giving the text file the original's owner, group,
// integrity label and audit list (`error`, ERROR_SUCCESS when given and read back): a colleague's
// file, whose owner only a privileged process may give, is written back, unless it has other
// hard links, which a write-back would change too.
in_place_way way_after_security(DWORD error, DWORD links);

// Gives the file `text_file`, named `text_file_path`, what the original at `original_path`
// has but its text: named streams, creation time, compression, and, where this process may read
// it, audit list; and the access list, owner, group and integrity label that `original`, the
// state the run began with, records.
in_place_way make_like_original(const std::wstring& original_path,
                                const std::wstring& text_file_path, HANDLE text_file,
                                const file_state& original);
