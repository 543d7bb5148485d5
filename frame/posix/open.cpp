// Opening and closing the two files; an output that is the input goes through the in-place
// transaction of in_place.h.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "frame/block_size.h"
#include "frame/files.h"
#include "frame/posix/in_place.h"
#include "frame/posix/platform.h"
#include "frame/posix/same_file.h"
#include "frame/posix/signals.h"
#include "frame/posix/standard_output.h"

namespace {

// The status of the folder of `path`, and its last name.
bool folder_and_name(const char* path, struct stat& folder, const char*& name) {
    const char* slash = std::strrchr(path, '/');
    name = slash == nullptr ? path : slash + 1;
    const std::string folder_path = slash == nullptr ? "."
                                    : slash == path  ? "/"
                                                     : std::string(path, slash);
    return stat(folder_path.c_str(), &folder) == 0;
}

// The two paths name the same entry of the same folder, however spelled (f, ./f, sub/../f).
bool same_entry(const char* a, const char* b) {
    struct stat a_folder {};
    struct stat b_folder {};
    const char* a_name = nullptr;
    const char* b_name = nullptr;
    return folder_and_name(a, a_folder, a_name) && folder_and_name(b, b_folder, b_name) &&
           same_file(a_folder, b_folder) && *a_name != '\0' && std::strcmp(a_name, b_name) == 0;
}

}  // namespace

std::FILE* open_input(const char* path) {
    // Without O_NONBLOCK the open of a named pipe waits for a writer, which never comes when
    // the pipe is the output as well. A regular file that a lease holds answers EWOULDBLOCK.
    int fd = open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0 && errno == EWOULDBLOCK) fd = open(path, O_RDONLY);
    if (fd < 0) return nullptr;
    // A file that cannot be asked what it is is read as it is. A file that standard output
    // writes would be read back with the run's own messages, each warning read warning again
    // without end: it is no input.
    struct stat status {};
    const bool known = fstat(fd, &status) == 0;
    if ((known && S_ISDIR(status.st_mode)) ||
        (known && S_ISREG(status.st_mode) && is_standard_output(status)) ||
        ((!known || !S_ISREG(status.st_mode)) &&
         fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
        close(fd);
        return nullptr;
    }
    std::FILE* in = fdopen(fd, "rb");
    if (in == nullptr) close(fd);
    return in;
}

// A new output file is made as fopen() makes one: open to all that the umask leaves.
constexpr mode_t new_file_mode = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

bool open_output(std::FILE* input, const char* input_path, const char* path, output_file& out) {
    // One run a process; kept here, as the frame cannot hold what only this platform knows.
    static in_place_run in_place;
    struct stat input_status {};
    if (fstat(fileno(input), &input_status) != 0) return false;
    // A named pipe given as input, opened without waiting for a writer, which must come before
    // it is read once the output is known to be another file.
    const bool input_awaits_a_writer = S_ISFIFO(input_status.st_mode);
    // The output is opened without emptying it, for it may be the input: only the two open
    // files can tell. A file that this call creates is another file for sure. The input's own
    // name given again, under any spelling, leads to the input, unless whoever may write its
    // folder has removed it since or put another file or a link in its place: nothing is then
    // made or emptied.
    const bool input_named = std::strcmp(input_path, path) == 0 || same_entry(input_path, path);
    int fd = input_named ? -1 : open(path, O_WRONLY | O_CREAT | O_EXCL, new_file_mode);
    const bool created = fd >= 0;
    if (input_named) {
        // Without a reader, a named pipe put under the name meanwhile would hold the open for
        // ever; it is refused all the same. A lease answers EWOULDBLOCK, as for the input.
        fd = open(path, O_WRONLY | O_NONBLOCK);
        if (fd < 0 && errno == EWOULDBLOCK) fd = open(path, O_WRONLY);
        if (fd >= 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
            close(fd);
            return false;
        }
    } else if (!created && errno == EEXIST) {
        fd = open(path, O_WRONLY | O_CREAT, new_file_mode);
    }
    if (fd < 0) return false;
    struct stat output_status {};
    // The file that standard output writes already is written through stdout itself, so that
    // the messages and the text keep the order they were made in, and at stdout's own offset:
    // a second open would write over the messages, and emptying it would cut what an appending
    // stdout kept.
    bool through_standard_output = false;
    if (!created) {
        if (fstat(fd, &output_status) != 0) {
            close(fd);
            return false;
        }
        const bool same = same_file(input_status, output_status);
        if (S_ISREG(output_status.st_mode) && same) {
            // The open for writing may have changed the file (overlayfs copies a lower layer's
            // file up): the run begins with the file as it is now.
            // Nothing is written until the text differs.
            if (!begin_in_place(in_place, fd, output_status, path)) return false;
            out.in_place = &in_place;
            out.unchanged = true;
            return true;
        }
        through_standard_output = is_standard_output(output_status);
        // A pipe read and written by this process alone would never end; a disk's device,
        // under any of its nodes, written as it is read would be written over before it is
        // read, as the text grows, or keep its old end, as it shrinks. Only a regular file has a
        // length to cut: a device or a pipe stays as it is.
        const bool same_disk = S_ISBLK(output_status.st_mode) && S_ISBLK(input_status.st_mode) &&
                               output_status.st_rdev == input_status.st_rdev;
        if ((input_named && !same) || (S_ISFIFO(output_status.st_mode) && same) || same_disk ||
            (S_ISREG(output_status.st_mode) && !through_standard_output && ftruncate(fd, 0) != 0)) {
            close(fd);
            return false;
        }
    }
    if (input_awaits_a_writer && !wait_for_a_writer(fileno(input))) {
        close(fd);
        return false;
    }
    if (input_awaits_a_writer) widen_pipe(fileno(input), block_size);
    if (S_ISFIFO(output_status.st_mode)) widen_pipe(fd, 2 * block_size);  // else it streams as is
    if (through_standard_output) {
        close(fd);
        out.stream = stdout;
        return true;
    }
    out.stream = fdopen(fd, "wb");
    if (out.stream == nullptr) close(fd);
    return out.stream != nullptr;
}

changed_output open_changed_output(std::FILE* input, output_file& out, std::uint64_t matched) {
    in_place_run& in_place = *out.in_place;
    if (!create_text(in_place)) return changed_output::refused;
    // The stream has a descriptor of its own, closed before the commit; the run keeps the text
    // file's until its end. A signal between the copy and its record would leave the copy open,
    // and with it a named file that a FUSE or NFS folder keeps under another name.
    std::optional<ending_signals_held> held;
    if (!in_place.text_name.empty()) held.emplace();
    const int stream_fd = fcntl(in_place.text_fd, F_DUPFD_CLOEXEC, 0);
    if (held) close_on_ending_signal(stream_fd);
    held.reset();
    out.stream = stream_fd < 0 ? nullptr : fdopen(stream_fd, "wb");
    if (out.stream == nullptr) {
        if (stream_fd >= 0) close(stream_fd);
        abort_in_place(in_place);
        return changed_output::refused;
    }
    return copy_start(in_place, fileno(input), static_cast<off_t>(matched))
               ? changed_output::made
               : changed_output::failed;
}

bool close_output(output_file& out, bool converted) {
    // Text that comes out as it went in has nothing to replace, and nothing was made for it: the
    // original keeps its inode and times, and no sync is spent on it. A file that another
    // program changed meanwhile holds what that program made, not the text read: the run has
    // not converted it.
    if (out.unchanged) {
        in_place_run& in_place = *out.in_place;
        const bool kept = original_unchanged(in_place);
        abort_in_place(in_place);  // a text file made before the text was read goes
        return converted && kept && in_place.text_name.empty() && in_place.stage_name.empty();
    }
    // The stream's error state is asked before it is closed: a C library may lose the error of
    // its last flush in fclose().
    const bool written = std::fflush(out.stream) == 0 && !std::ferror(out.stream);
    const bool closed = std::fclose(out.stream) == 0;
    if (out.in_place == nullptr) return closed && written;
    in_place_run& in_place = *out.in_place;
    const bool committed = written && closed && converted && in_place.strategy->seal(in_place) &&
                           in_place.strategy->commit(in_place);
    if (!committed) abort_in_place(in_place);
    return committed;
}
