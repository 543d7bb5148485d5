#include <fcntl.h>
#include <grp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "frame/files.h"

namespace {

// Every other signal's default action ends the process: each of those removes the temporary
// file of an in-place run first, and the process then still ends by it, as it would without this
// program's help. These are left alone: the ones that do not end it, the two that no handler
// sees, and those that only a fault of the program itself raises, after which the temporary file
// may stay, as after SIGKILL.
constexpr int signals_left_alone[] = {SIGCHLD, SIGCONT, SIGSTOP,  SIGTSTP, SIGTTIN,
                                      SIGTTOU, SIGURG,  SIGWINCH, SIGKILL, SIGSEGV,
                                      SIGBUS,  SIGFPE,  SIGILL,   SIGTRAP};

// A file capability: the kernel takes it away at a file's first write, as it clears the set-ID
// bits, so it too is given only after the last.
constexpr char capability_attribute[] = "security.capability";

// What an in-place run holds from the opening of the output to its closing. One run a process.
struct in_place_run {
    int folder = -1;                 // the real file's folder, where the temporary file lives
    bool folder_named_only = false;  // that descriptor cannot read the folder, nor sync it
    std::string name;                // the real file's name in that folder
    int original = -1;               // the original, open for writing: the run may write it
    struct stat original_status;     // the original as the run began
    // The replacement could not be made the same as the original but for its text (owner,
    // group, attributes): the converted text is then written back into the original itself.
    bool write_back = false;
    std::string capability;  // the original's file capability, if it has one
};
in_place_run in_place;

// The temporary file of an in-place run, for the signal handler: its name in a plain buffer,
// beside the folder's descriptor, so that it is found wherever the folder has moved, and a flag,
// the only things a handler may safely read.
constexpr char temporary_name_pattern[] = ".line-ends-XXXXXX";
char pending_temporary[sizeof temporary_name_pattern];
volatile std::sig_atomic_t temporary_pending = 0;

extern "C" void remove_temporary_and_end(int signal_number) {
    if (temporary_pending != 0) unlinkat(in_place.folder, pending_temporary, 0);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void remove_temporary_on_ending_signals() {
    for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
        if (std::ranges::find(signals_left_alone, signal_number) != std::end(signals_left_alone)) {
            continue;
        }
        struct sigaction previous {};
        // The C library keeps a few real-time signals for itself, and refuses them here.
        if (sigaction(signal_number, nullptr, &previous) != 0) continue;
        if (previous.sa_handler == SIG_IGN) continue;  // ignored by the caller (nohup): stays so
        struct sigaction action {};
        action.sa_handler = remove_temporary_and_end;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(signal_number, &action, nullptr);
    }
}

// Holds every signal back while the temporary file comes or goes or the original is being
// written, so that the handler never finds a file that exists but is not yet, or no longer,
// recorded, and nothing but SIGKILL or a crash ends a write-back half way. A signal held while
// the new text takes the original's place ends the process once it has.
class ending_signals_held {
public:
    ending_signals_held() {
        sigset_t held;
        sigfillset(&held);
        sigprocmask(SIG_BLOCK, &held, &before_);
    }
    ~ending_signals_held() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    ending_signals_held(const ending_signals_held&) = delete;
    ending_signals_held& operator=(const ending_signals_held&) = delete;

private:
    sigset_t before_;
};

// The bits that any write but root's clears, and that only a file's owner may set.
constexpr auto set_id_bits = static_cast<mode_t>(S_ISUID | S_ISGID);
// The permission bits, the set-ID and sticky bits included.
constexpr mode_t mode_bits = 07777;

bool same_regular_file(const struct stat& a, const struct stat& b) {
    return S_ISREG(a.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The original still has its name, and nobody has written to it or changed it since the run
// began (its change time stays, and its size, for a change within one tick of that clock):
// otherwise what was saved there would be lost under the old content converted.
bool original_unchanged() {
    const struct stat& before = in_place.original_status;
    struct stat named {};
    struct stat now {};
    return fstatat(in_place.folder, in_place.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           same_regular_file(before, named) && fstat(in_place.original, &now) == 0 &&
           now.st_ctim.tv_sec == before.st_ctim.tv_sec &&
           now.st_ctim.tv_nsec == before.st_ctim.tv_nsec && now.st_size == before.st_size;
}

// The letters of a temporary file's random part.
constexpr std::string_view name_letters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// 62 to the 6th names: a try fails only on a name that another run holds right now.
constexpr int temporary_name_tries = 100;

// Creates the temporary file in the original's folder, exclusively, readable and writable by
// this process alone, and records it.
int create_temporary() {
    ending_signals_held held;
    std::memcpy(pending_temporary, temporary_name_pattern, sizeof pending_temporary);
    char* const random_part = std::strchr(pending_temporary, 'X');
    const std::size_t random_length = std::strlen(random_part);
    for (int tries = 0; tries < temporary_name_tries; ++tries) {
        unsigned char random_bytes[sizeof temporary_name_pattern];
        if (getrandom(random_bytes, random_length, 0) != static_cast<ssize_t>(random_length)) {
            return -1;
        }
        for (std::size_t i = 0; i < random_length; ++i) {
            random_part[i] = name_letters[random_bytes[i] % name_letters.size()];
        }
        const int fd = openat(in_place.folder, pending_temporary,
                              O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd >= 0) {
            temporary_pending = 1;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// False when the temporary file is there and cannot be removed.
bool remove_temporary() {
    ending_signals_held held;
    const bool removed =
        temporary_pending == 0 || unlinkat(in_place.folder, pending_temporary, 0) == 0;
    temporary_pending = 0;
    return removed;
}

// Reads an attribute list or value of a size not known beforehand through `read`, a call of
// flistxattr or fgetxattr, asking again when it grew in between.
template <typename attribute_reader>
bool read_attribute_data(std::string& data, const attribute_reader& read) {
    for (;;) {
        const ssize_t size = read(nullptr, 0);
        if (size < 0) return false;
        data.resize(static_cast<std::size_t>(size));
        const ssize_t got = read(data.data(), data.size());
        if (got >= 0) {
            data.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
}

// The names of the file's extended attributes, each ended by a NUL.
bool attribute_names(int fd, std::string& names) {
    if (read_attribute_data(
            names, [fd](char* list, std::size_t size) { return flistxattr(fd, list, size); })) {
        return true;
    }
    names.clear();
    return errno == ENOTSUP;  // a file system without them
}

bool attribute_value(int fd, const char* name, std::string& value) {
    return read_attribute_data(value, [fd, name](char* data, std::size_t size) {
        return fgetxattr(fd, name, data, size);
    });
}

// Calls `visit` on each name of a list of NUL-ended names until it answers false, and answers
// false then.
template <typename name_visitor>
bool every_name(const std::string& names, const name_visitor& visit) {
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
        if (!visit(names.c_str() + at)) return false;
    }
    return true;
}

// A security label that the kernel sets on a new file itself may be one that a process cannot
// set or remove.
bool is_security_label(std::string_view name) { return name.starts_with("security."); }

// Gives `to` exactly the extended attributes of `from` that this process can read, the access
// ACL (system.posix_acl_access) among them, and none other (a folder's default ACL gives a new
// file one of its own); a file capability only after the last write. False when one cannot be
// made the same.
bool copy_attributes(int from, int to) {
    std::string names, present, value, label;
    if (!attribute_names(from, names) || !attribute_names(to, present)) return false;
    const auto copy = [&](const char* name) {
        if (!attribute_value(from, name, value)) return false;
        // A file capability is given now only to learn whether this process may give it.
        if (std::strcmp(name, capability_attribute) == 0) {
            return fsetxattr(to, name, value.data(), value.size(), 0) == 0;
        }
        if (fsetxattr(to, name, value.data(), value.size(), 0) == 0) return true;
        // The kernel's own label, where this process may not set one, will do if it is the same.
        return is_security_label(name) && attribute_value(to, name, label) && label == value;
    };
    const auto remove_unless_copied = [&](const char* name) {
        const bool copied =
            !every_name(names, [name](const char* other) { return std::strcmp(name, other) != 0; });
        return copied || fremovexattr(to, name) == 0 || is_security_label(name);
    };
    return every_name(names, copy) && every_name(present, remove_unless_copied);
}

// Gives the temporary file all of the original but its text. Owner and group come first, since
// a change of owner clears the set-ID bits; then the attributes, whose ACL sets permission bits
// too; then the permission bits, but for the set-ID bits, which the first write would clear
// again and which close_output() sets after the last. False when any of it cannot be the same.
bool make_like_original(int temporary, int input, const struct stat& original) {
    return fchown(temporary, original.st_uid, original.st_gid) == 0 &&
           copy_attributes(input, temporary) &&
           fchmod(temporary, original.st_mode & mode_bits & ~set_id_bits) == 0;
}

bool in_group(gid_t group) {
    if (getegid() == group) return true;
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
    const int count = getgroups(static_cast<int>(groups.size()), groups.data());
    return count > 0 && std::ranges::find(groups.begin(), groups.begin() + count, group) !=
                            groups.begin() + count;
}

// The writes of a write-back clear the set-ID bits, which only the file's owner may set again,
// the set-group-ID bit only when the owner is in the file's group; a file capability, which they
// remove too, would need a privilege that a write-back is for the want of.
bool write_back_keeps_all(const struct stat& original) {
    const mode_t set_ids = original.st_mode & set_id_bits;
    return in_place.capability.empty() &&
           (set_ids == 0 || (original.st_uid == geteuid() &&
                             ((set_ids & S_ISGID) == 0 || in_group(original.st_gid))));
}

// The in-place part of open_output(): `original` is the output opened for writing, proven to be
// the input. A false answer ends the process, which closes whatever is open.
bool open_in_place(std::FILE* input, const struct stat& input_status, const char* path,
                   int original, output_file& out) {
    // A deleted file has no name to take: its new content would go nowhere, or to another file.
    if (input_status.st_nlink == 0) return false;
    char real_path[PATH_MAX];
    if (realpath(path, real_path) == nullptr) return false;
    out.replaced_path = real_path;
    const std::size_t slash = out.replaced_path.rfind('/');
    const std::string folder_path = slash == 0 ? "/" : out.replaced_path.substr(0, slash);
    in_place.name = out.replaced_path.substr(slash + 1);
    in_place.folder = open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that one may write but not read serves all the same, by a descriptor that only
    // names it.
    if (in_place.folder < 0 && errno == EACCES) {
        in_place.folder = open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        in_place.folder_named_only = true;
    }
    in_place.original = original;
    in_place.original_status = input_status;
    // The name found must lead to the input itself (a /proc link names a file that may be gone).
    if (in_place.folder < 0 || !original_unchanged()) return false;

    remove_temporary_on_ending_signals();
    const int temporary = create_temporary();
    if (temporary < 0) return false;
    out.temporary_path = folder_path + "/" + pending_temporary;
    // A capability that cannot be read may be there all the same: the run cannot keep it.
    if (!attribute_value(fileno(input), capability_attribute, in_place.capability)) {
        in_place.capability.clear();
        if (errno != ENODATA && errno != ENOTSUP) {
            remove_temporary();
            return false;
        }
    }
    if (!make_like_original(temporary, fileno(input), input_status)) {
        // A replacement that grants more than the original, or other access, is never made.
        // Writing back into the original changes every link's content, which a link other than
        // this name does not expect: such a file is refused, as one whose write-back would lose
        // what the writes take away.
        if (input_status.st_nlink > 1 || !write_back_keeps_all(input_status) ||
            fchmod(temporary, S_IRUSR | S_IWUSR) != 0) {
            remove_temporary();
            return false;
        }
        in_place.write_back = true;
    }
    out.stream = fdopen(temporary, "wb");
    if (out.stream == nullptr) remove_temporary();
    return out.stream != nullptr;
}

// Puts the folder's names on disk. A file system that has no way to sync a folder answers
// EINVAL, and there is nothing more to do. A descriptor that only names the folder cannot sync
// it: its whole file system is synced instead.
bool sync_folder() {
    if (in_place.folder_named_only) return syncfs(in_place.original) == 0;
    return fsync(in_place.folder) == 0 || errno == EINVAL;
}

// Replaces the original by the finished temporary file, if it is still the file compared.
bool rename_over_original() {
    ending_signals_held held;
    if (!original_unchanged() ||
        renameat(in_place.folder, pending_temporary, in_place.folder, in_place.name.c_str()) != 0) {
        return false;
    }
    temporary_pending = 0;
    // The new name is on disk only once its folder is: a crash then finds the new file there.
    return sync_folder();
}

// Room for one piece of the copy back into the original.
unsigned char copy_block[256 * 1024];

bool copy_all(int from, int to, off_t size) {
    for (off_t done = 0; done < size;) {
        const auto wanted = static_cast<std::size_t>(
            std::min<off_t>(size - done, static_cast<off_t>(sizeof copy_block)));
        const ssize_t got = pread(from, copy_block, wanted, done);
        if (got <= 0) return false;
        for (ssize_t put = 0; put < got;) {
            const ssize_t n =
                pwrite(to, copy_block + put, static_cast<std::size_t>(got - put), done + put);
            if (n < 0) return false;
            put += n;
        }
        done += got;
    }
    return true;
}

// Gives the original back the set-ID bits that the write-back's writes cleared, unless somebody
// changed its mode meanwhile: theirs is the newer choice.
bool set_ids_again() {
    const mode_t mode = in_place.original_status.st_mode & mode_bits;
    struct stat now {};
    if ((mode & set_id_bits) == 0) return true;
    if (fstat(in_place.original, &now) != 0) return false;
    if ((now.st_mode & mode_bits & ~set_id_bits) != (mode & ~set_id_bits)) return true;
    return fchmod(in_place.original, mode) == 0;
}

// The copy back leaves the original as long as the longer of the two texts; a file longer than
// that was written to meanwhile, past the copy, and cutting it would lose what was saved there.
bool nothing_appended(off_t converted_size) {
    struct stat now {};
    return fstat(in_place.original, &now) == 0 &&
           now.st_size == std::max(converted_size, in_place.original_status.st_size);
}

// Writes the finished temporary file back into the original, which so keeps everything but
// its text. Until the first byte of the original changes, a failure leaves it as it was; after
// that, only a crash or SIGKILL can stop the copy (the ending signals wait), and the temporary
// file then stays with the whole converted text.
bool write_back(int temporary) {
    struct stat converted {};
    // The temporary file's name must outlast a crash too, for the copy may be cut short.
    if (fstat(temporary, &converted) != 0 || !sync_folder()) return false;
    ending_signals_held held;
    // The room for the new text is taken first, so that a full disk leaves the original as it
    // was; it changes the change time, so the check comes before. KEEP_SIZE: posix_fallocate
    // would lengthen the file before a byte is copied.
    if (!original_unchanged() ||
        (converted.st_size > 0 &&
         fallocate(in_place.original, FALLOC_FL_KEEP_SIZE, 0, converted.st_size) != 0)) {
        return false;
    }
    if (copy_all(temporary, in_place.original, converted.st_size) &&
        nothing_appended(converted.st_size) &&
        ftruncate(in_place.original, converted.st_size) == 0 && set_ids_again() &&
        fsync(in_place.original) == 0) {
        return true;
    }
    temporary_pending = 0;  // the only whole copy of the converted text: it stays
    return false;
}

// The null device for a closed standard stream: standard input only for writing, the others
// only for reading, so that any use of them fails. An open takes the lowest free number, which
// is the stream's own when the lower streams are open already.
void reserve(int standard_stream, int access) {
    if (fcntl(standard_stream, F_GETFD) == -1 && errno == EBADF) open("/dev/null", access);
}

// Gives the finished temporary file what its writes would have taken away: the set-ID bits,
// which the kernel may also refuse without a word, and the file capability.
bool give_what_writes_take(int temporary) {
    const mode_t mode = in_place.original_status.st_mode & mode_bits;
    struct stat given {};
    return ((mode & set_id_bits) == 0 ||
            (fchmod(temporary, mode) == 0 && fstat(temporary, &given) == 0 &&
             (given.st_mode & mode_bits) == mode)) &&
           (in_place.capability.empty() ||
            fsetxattr(temporary, capability_attribute, in_place.capability.data(),
                      in_place.capability.size(), 0) == 0);
}

}  // namespace

void reserve_standard_streams() {
    reserve(STDIN_FILENO, O_WRONLY);
    reserve(STDOUT_FILENO, O_RDONLY);
    reserve(STDERR_FILENO, O_RDONLY);
}

std::FILE* open_input(const char* path) {
    std::FILE* in = std::fopen(path, "rb");
    struct stat status {};
    if (in != nullptr && fstat(fileno(in), &status) == 0 && S_ISDIR(status.st_mode)) {
        std::fclose(in);
        return nullptr;
    }
    return in;
}

// A new output file is made as fopen() makes one: open to all that the umask leaves.
constexpr mode_t new_file_mode = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

bool open_output(std::FILE* input, const char* path, output_file& out) {
    struct stat input_status {};
    if (fstat(fileno(input), &input_status) != 0) return false;
    // The output is opened without emptying it, for it may be the input: only the two open
    // files can tell. A file that this call creates is another file for sure.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, new_file_mode);
    const bool created = fd >= 0;
    if (!created && errno == EEXIST) fd = open(path, O_WRONLY | O_CREAT, new_file_mode);
    if (fd < 0) return false;
    if (!created) {
        struct stat output_status {};
        if (fstat(fd, &output_status) != 0) {
            close(fd);
            return false;
        }
        if (same_regular_file(input_status, output_status)) {
            return open_in_place(input, input_status, path, fd, out);
        }
        // A pipe read and written by this process alone would never end.
        if (S_ISFIFO(output_status.st_mode) && output_status.st_dev == input_status.st_dev &&
            output_status.st_ino == input_status.st_ino) {
            close(fd);
            return false;
        }
        // Only a regular file has a length to cut: a device or a pipe stays as it is.
        if (S_ISREG(output_status.st_mode) && ftruncate(fd, 0) != 0) {
            close(fd);
            return false;
        }
    }
    out.stream = fdopen(fd, "wb");
    if (out.stream == nullptr) close(fd);
    return out.stream != nullptr;
}

bool close_output(output_file& out, bool converted) {
    // The stream's error state is asked before it is closed: a C library may lose the error of
    // its last flush in fclose().
    bool written = std::fflush(out.stream) == 0 && !std::ferror(out.stream);
    if (out.temporary_path.empty()) return std::fclose(out.stream) == 0 && written;

    const int temporary = fileno(out.stream);
    if (!in_place.write_back) written = written && give_what_writes_take(temporary);
    // The new content reaches the disk before it takes the original's place, so that a crash
    // leaves one whole version or the other.
    written = written && converted && fsync(temporary) == 0;
    bool replaced = false;
    if (in_place.write_back) {
        replaced = written && write_back(temporary);
        std::fclose(out.stream);
    } else {
        replaced = std::fclose(out.stream) == 0 && written && rename_over_original();
    }
    return remove_temporary() && replaced;
}
