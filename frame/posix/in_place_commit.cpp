// Commit: the converted text takes the original's place, by a rename of its sealed file or by
// a write-back into the original itself.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "frame/block_size.h"
#include "frame/posix/in_place.h"
#include "frame/posix/metadata.h"
#include "frame/posix/platform.h"
#include "frame/posix/same_file.h"
#include "frame/posix/signals.h"

unsigned char copy_block[block_size];

namespace {

// The original is as this run's last write left it: another writer changes its change time, or
// its size within one tick of that clock.
bool as_left(int original, const struct stat& left) {
    struct stat now {};
    return fstat(original, &now) == 0 && now.st_size == left.st_size && same_change_time(now, left);
}

// Where the NUL bytes that the original holds just before `end` begin, looked for no further
// back than `floor`: they go, as converted text has none (and so would NUL bytes that the other
// writer left last there). The original is read through its name, its own descriptor being open
// for writing only, without waiting for a named pipe put there; `end` where the name leads
// elsewhere now.
off_t before_nul_bytes(const in_place_run& run, off_t end, off_t floor) {
    const int original =
        openat(run.folder_fd, run.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat status {};
    if (original >= 0 && fstat(original, &status) == 0 && same_file(status, run.original_status)) {
        for (bool nul_bytes_only = true; nul_bytes_only && end > floor;) {
            const off_t from = std::max<off_t>(floor, end - static_cast<off_t>(sizeof copy_block));
            if (pread(original, copy_block, static_cast<std::size_t>(end - from), from) !=
                end - from) {
                break;
            }
            const off_t before = end;
            while (end > from && copy_block[end - from - 1] == 0) --end;
            nul_bytes_only = before - end == before - from;
        }
    }
    if (original >= 0) close(original);
    return end;
}

// Another writer cut the original short just before a write of this run at `offset`, which so
// left a hole of NUL bytes before it: the file is cut back to where that hole begins, so that
// it holds what the other writer left and nothing of this run's after it. The file system knows
// holes by whole blocks: a file cut short within one reads as NUL bytes from the cut to the
// block's end. One that shows no holes at all (FUSE) has them all the same.
// False when the file cannot be cut.
bool cut_hole_before(const in_place_run& run, off_t offset) {
    struct stat status {};
    if (fstat(run.original_fd, &status) != 0) return false;
    const off_t block = std::clamp<off_t>(status.st_blksize, 1, sizeof copy_block);
    for (off_t data = 0;;) {
        const off_t hole = lseek(run.original_fd, data, SEEK_HOLE);
        if (hole < 0) return false;
        if (hole >= offset) {
            return ftruncate(run.original_fd, before_nul_bytes(run, offset, 0)) == 0;
        }
        data = lseek(run.original_fd, hole, SEEK_DATA);
        if (data < 0 || data >= offset) {
            return ftruncate(run.original_fd,
                             before_nul_bytes(run, hole, std::max<off_t>(0, hole - block))) == 0;
        }
    }
}

// Copies the converted text into the original, a block at a time, each written only while the
// original is as the last one left it. `left` is the original as it is before the first.
bool copy_back(in_place_run& run, off_t size, struct stat& left) {
    for (off_t done = 0; done < size;) {
        const auto wanted = static_cast<std::size_t>(
            std::min<off_t>(size - done, static_cast<off_t>(sizeof copy_block)));
        const ssize_t got = pread(run.text_fd, copy_block, wanted, done);
        if (got <= 0) return false;
        for (ssize_t put = 0; put < got;) {
            if (!as_left(run.original_fd, left)) return false;
            const off_t at = done + put;
            const ssize_t n =
                pwrite(run.original_fd, copy_block + put, static_cast<std::size_t>(got - put), at);
            if (n < 0) return false;
            run.text_kept = true;  // the original is half written: the converted text stays
            const off_t end = at + n;
            const off_t expected = std::max(left.st_size, end);
            if (fstat(run.original_fd, &left) != 0) return false;
            if (left.st_size != expected) {
                if (left.st_size == end) cut_hole_before(run, at);
                return false;
            }
            put += n;
        }
        done += got;
    }
    return true;
}

// Gives the original back the set-ID bits and the capability that the write-back's writes took
// away, unless somebody changed its mode meanwhile: theirs is the newer choice.
bool set_ids_again(const in_place_run& run) {
    const mode_t mode = run.original_status.st_mode & mode_bits;
    struct stat now {};
    if ((mode & set_id_bits) == 0 && run.capability.empty()) return true;
    if (fstat(run.original_fd, &now) != 0) return false;
    if ((now.st_mode & mode_bits & ~set_id_bits) != (mode & ~set_id_bits)) return true;
    return give_privileges(run.original_fd, mode, run.capability);
}

// The text file, closed before the rename, opened again for a write-back by its name, which must
// still lead to it. It is a copy of the text now, the runner's alone: the original's owner, and
// with it its privileges, go (a change of owner clears set-ID bits and a capability).
bool reopen_text(in_place_run& run, const struct stat& closed) {
    run.text_fd = openat(run.text_folder_fd, run.text_name.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat now {};
    return run.text_fd >= 0 && fstat(run.text_fd, &now) == 0 && same_file(now, closed) &&
           fchown(run.text_fd, geteuid(), getegid()) == 0 &&
           fchmod(run.text_fd, S_IRUSR | S_IWUSR) == 0;
}

// The errno of a system, a file system or a sandbox that exchanges no names, or of a name that
// no other can take (a mount point of its own): a rename is tried instead.
bool no_exchange_here(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP ||
           error == EPERM || error == EBUSY;
}

// Gives the name back to the file that another writer saved under it, which the exchange put
// under the text's name. Should yet another file be saved under the name meanwhile, the exchange
// back brings that one under the text's name instead: a second exchange gives it the name again,
// and the older save stays under the text's name, as it does where an exchange fails.
void give_name_back(in_place_run& run, const struct stat& text) {
    const auto exchange = [&] {
        return exchange_names(run.folder_fd, run.name.c_str(), run.text_folder_fd,
                              run.text_name.c_str());
    };
    run.text_kept = true;
    if (!exchange()) return;
    if (leads_to(run.text_folder_fd, run.text_name.c_str(), text)) {
        run.text_kept = false;  // the text's own again, it goes
        return;
    }
    exchange();
}

}  // namespace

// A descriptor that only names the folder cannot sync it: its whole file system is synced
// instead. A file system that has no way to sync a folder answers EINVAL.
bool sync_folder(const in_place_run& run) {
    if (run.folder_named_only) return sync_file_system(run.original_fd);
    return sync_file(run.folder_fd) || errno == EINVAL;
}

bool sync_text_name(const in_place_run& run) {
    if (run.text_folder_fd == run.folder_fd) return sync_folder(run);
    return (sync_file(run.text_folder_fd) || errno == EINVAL) &&
           (run.stage_fd < 0 || sync_folder(run));
}

// The sealed text file gets its name only now, if it had none, is closed, and takes the
// original's name at once: a signal waits meanwhile, and SIGKILL or a crash finds the file whole
// and sealed. After the rename nothing of the text file can fail; the new name is on disk only
// once its folder is: a crash then finds the new file there.
bool commit_renamed(in_place_run& run) {
    ending_signals_held held;
    struct stat text {};
    if (!original_unchanged(run) || !name_text(run) || fstat(run.text_fd, &text) != 0 ||
        !close_text(run)) {
        return false;
    }
    // Where the system exchanges two names at once, the text's name then leads to what the
    // original's did: the original, which goes with that name, or a file that another writer
    // saved under the name since the last check (an editor saves by a rename), which a rename
    // would have unlinked: that file gets its name back, and the run fails. A name that cannot
    // be exchanged as it is (removed or moved away meanwhile) fails the run too; a rename
    // serves only where no names can be exchanged.
    if (exchange_names(run.text_folder_fd, run.text_name.c_str(), run.folder_fd,
                       run.name.c_str())) {
        if (!leads_to(run.text_folder_fd, run.text_name.c_str(), run.original_status)) {
            give_name_back(run, text);
            return false;
        }
        if (unlinkat(run.text_folder_fd, run.text_name.c_str(), 0) == 0) run.text_name.clear();
    } else if (!no_exchange_here(errno)) {
        return false;
    } else if (renameat(run.text_folder_fd, run.text_name.c_str(), run.folder_fd,
                        run.name.c_str()) == 0) {
        run.text_name.clear();
    } else {
        // A file that is a mount point of its own (a bind mount) takes no other file's place. It
        // is written back: the seal has just shown that this runner may give a file of its owner
        // and group its set-ID bits and capability again.
        return errno == EBUSY && run.original_status.st_nlink == 1 && reopen_text(run, text) &&
               commit_written_back(run);
    }
    // A writer that appended to the original or cut it between the last check and the rename
    // wrote into the file that the rename has just unlinked: its change is lost, and the run
    // says so. A status that cannot be read shows no change.
    struct stat replaced {};
    const bool none_lost =
        fstat(run.original_fd, &replaced) != 0 || replaced.st_size == run.original_status.st_size;
    const bool stage_removed = remove_text_names(run);
    return sync_folder(run) && stage_removed && none_lost;
}

// The original keeps everything but its text. Until its first byte changes, a failure leaves
// it as it was and nothing beside it; after that, the run stops at the first sign of another
// writer, or of a failing disk, and the whole converted text stays, named.
bool commit_written_back(in_place_run& run) {
    struct stat converted {};
    struct stat left {};
    if (fstat(run.text_fd, &converted) != 0) return false;
    ending_signals_held held;
    // The room for the new text is taken first, so that a full disk leaves the original as it
    // was; it changes the change time, so the check comes before, and only the size can tell a
    // writer's append or cut during it. Where the file system reserves no room, the named copy
    // below is what a full disk cannot take.
    if (!original_unchanged(run) ||
        (converted.st_size > 0 && !reserve_room(run.original_fd, converted.st_size)) ||
        fstat(run.original_fd, &left) != 0 || left.st_size != run.original_status.st_size) {
        return false;
    }
    // The converted text is named, on disk, before the original changes, so that SIGKILL or a
    // crash in the copy finds it: beside the original, or in the spare folder.
    if (!name_text(run) || !sync_text_name(run)) return false;
    if (!copy_back(run, converted.st_size, left) || !as_left(run.original_fd, left) ||
        ftruncate(run.original_fd, converted.st_size) != 0 || !set_ids_again(run) ||
        !sync_file(run.original_fd)) {
        return false;
    }
    // A file saved under the name meanwhile (by a rename) took the name from the original, whose
    // text is converted but gone with it once closed: the run fails, its copy of the text kept.
    if (!names_original(run)) return false;
    if (!close_text(run) || !remove_text_names(run)) {
        run.text_kept = true;  // the copy is whole, but its file cannot go: no success either
        return false;
    }
    return true;
}
