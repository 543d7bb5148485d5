// Seal: once the converted text is whole, its file gets the privileges that writes would take
// away, so that they go only on bytes this process wrote; and it reaches the disk before it takes
// the original's place, so that a crash leaves one whole version or the other.
#include "frame/posix/in_place.h"
#include "frame/posix/metadata.h"
#include "frame/posix/platform.h"

// The text file has had the original's owner, group, mode and attributes since it was made,
// where nobody else can open it.
bool seal_renamed(in_place_run& run) {
    return set_owner_inode_flags(run.text_fd, run.inode_flags) &&
           give_privileges(run.text_fd, run.original_status.st_mode, run.capability) &&
           sync_file(run.text_fd);
}

// The original keeps all it has: its text's copy needs only to be on disk before the original's
// first byte changes.
bool seal_written_back(in_place_run& run) { return sync_file(run.text_fd); }
