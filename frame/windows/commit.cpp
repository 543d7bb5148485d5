#include "frame/windows/commit.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "frame/windows/metadata.h"
#include "frame/windows/streams.h"

namespace {

// The text file, by a handle of its own that may delete it: one taken at its making, which the
// access list given to it later cannot take away, as it could a removal by name. A static, as the
// console handler must find it. That handler runs on a thread of its own, so the lock keeps it
// from finding a file that exists but is not yet, or no longer, recorded, and makes it wait while
// the new text takes the original's place.
HANDLE pending_text_file = INVALID_HANDLE_VALUE;
SRWLOCK text_file_lock = SRWLOCK_INIT;

class text_file_locked {
public:
    text_file_locked() { AcquireSRWLockExclusive(&text_file_lock); }
    ~text_file_locked() { ReleaseSRWLockExclusive(&text_file_lock); }
    text_file_locked(const text_file_locked&) = delete;
    text_file_locked& operator=(const text_file_locked&) = delete;
};

// Marks the recorded file for deletion, which happens as its last handle closes, and forgets it.
// Windows deletes no read-only file, which another program may have made it.
bool discard_pending() {
    if (pending_text_file == INVALID_HANDLE_VALUE) return true;
    FILE_BASIC_INFO plain{};  // times of 0 stay as they are
    plain.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(pending_text_file, FileBasicInfo, &plain, sizeof plain);
    FILE_DISPOSITION_INFO disposition{TRUE};
    const bool discarded = SetFileInformationByHandle(pending_text_file, FileDispositionInfo,
                                                      &disposition, sizeof disposition) != 0;
    CloseHandle(pending_text_file);
    pending_text_file = INVALID_HANDLE_VALUE;
    return discarded;
}

// Keeps the recorded file where it is.
void keep_pending() {
    CloseHandle(pending_text_file);
    pending_text_file = INVALID_HANDLE_VALUE;
}

// Any console event: the text file goes, and the process ends with the status of an
// interrupted one, without flushing a stream, as a signal ends it. The lock is held to the end:
// no replacement starts now.
BOOL WINAPI remove_text_file_and_end(DWORD) {
    AcquireSRWLockExclusive(&text_file_lock);
    discard_pending();
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

// A name of the form .line-ends-PROCESS-N is taken only when a process of the same id was ended
// before it could remove its file, so a few tries find a free one.
constexpr unsigned text_file_name_tries = 100;

// The original still has its name, and nobody has changed it since the run began: otherwise what
// was saved there would be lost under the old content converted.
bool original_unchanged(const in_place_run& run, HANDLE original) {
    file_state now;
    return read_state(original, now) && match_files(run.original, now) == file_match::same;
}

bool named_original_unchanged(const in_place_run& run) {
    const HANDLE named = CreateFileW(run.real_path.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    const bool unchanged = original_unchanged(run, named);
    CloseHandle(named);
    return unchanged;
}

// The text file still has what it was given to be like the original: no other program has
// changed its attributes or security meanwhile, which it would pass on to the original.
bool seal_unchanged(const in_place_run& run) {
    file_state now;
    return read_state(pending_text_file, now) && seal_kept(run.sealed, now);
}

// Gives the file open as `file` the name `path`, replacing the file of that name. By the handle,
// the file put there is the one written, whatever has been done to names meanwhile.
bool rename_by_handle(HANDLE file, const std::wstring& path) {
    const DWORD name_size = static_cast<DWORD>(path.size() * sizeof(wchar_t));
    std::vector<unsigned char> information(sizeof(FILE_RENAME_INFO) + name_size);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(information.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = name_size;
    std::memcpy(information.data() + offsetof(FILE_RENAME_INFO, FileName), path.data(), name_size);
    return SetFileInformationByHandle(file, FileRenameInfo, rename,
                                      static_cast<DWORD>(information.size())) != 0;
}

// Replaces the original by the finished text file, if both are still as compared. The hold
// ends just before the rename, since Windows replaces no file that is open (nor does wine): a
// program that opens the original in that moment makes the rename fail, and keeps what it saves.
// Once renamed, the new text and its name are flushed to the disk.
bool rename_over_original(in_place_run& run) {
    text_file_locked locked;
    if (!original_unchanged(run, run.held) || !seal_unchanged(run)) return false;
    CloseHandle(run.held);
    run.held = INVALID_HANDLE_VALUE;
    if (!named_original_unchanged(run) || !rename_by_handle(pending_text_file, run.real_path)) {
        return false;
    }
    const bool flushed = FlushFileBuffers(pending_text_file) != 0;
    keep_pending();  // it is the original now
    return flushed;
}

bool move_to(HANDLE file, LONGLONG offset) {
    LARGE_INTEGER to{};
    to.QuadPart = offset;
    return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) != 0;
}

// Writes the finished text file back into the original, which so keeps everything but its
// text, through the hold, which no other program has written by. Until the first byte of the
// original changes, a failure leaves it as it was; after that, only a crash or TerminateProcess
// can stop the copy (the console handler waits), and the text file then stays with the
// whole converted text.
bool write_back(in_place_run& run) {
    text_file_locked locked;
    const HANDLE original = run.held;
    LARGE_INTEGER converted{};
    bool done = original_unchanged(run, original) && GetFileSizeEx(pending_text_file, &converted);
    if (done) {
        // The room for the new text is taken first, so that a full disk leaves the original as
        // it was. An allocation below the file's length would cut it.
        FILE_ALLOCATION_INFO room{};
        room.AllocationSize.QuadPart = std::max(converted.QuadPart, run.original.size);
        done = SetFileInformationByHandle(original, FileAllocationInfo, &room, sizeof room) &&
               move_to(pending_text_file, 0) && move_to(original, 0);
    }
    if (done) {
        done = copy_content(pending_text_file, original) && SetEndOfFile(original) &&
               FlushFileBuffers(original);
        if (!done) keep_pending();  // the only whole copy of the converted text: it stays
    }
    CloseHandle(original);
    run.held = INVALID_HANDLE_VALUE;
    return done;
}

}  // namespace

void remove_text_file_on_console_events() { SetConsoleCtrlHandler(remove_text_file_and_end, TRUE); }

HANDLE create_text_file_beside(const std::wstring& real_path, DWORD attributes,
                               std::wstring& path) {
    const std::wstring folder = real_path.substr(0, real_path.rfind(L'\\') + 1);
    const std::wstring prefix = folder + L".line-ends-" + std::to_wstring(GetCurrentProcessId());
    text_file_locked locked;
    for (unsigned n = 0; n < text_file_name_tries; ++n) {
        const std::wstring name = prefix + L"-" + std::to_wstring(n);
        const HANDLE file = CreateFileW(
            name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC | WRITE_OWNER, 0,
            nullptr, CREATE_NEW, attributes, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            if (!DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &pending_text_file,
                                 0, FALSE, DUPLICATE_SAME_ACCESS)) {
                pending_text_file = INVALID_HANDLE_VALUE;
                FILE_DISPOSITION_INFO disposition{TRUE};
                SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                           sizeof disposition);
                CloseHandle(file);
                return INVALID_HANDLE_VALUE;
            }
            path = name;
            return file;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    return INVALID_HANDLE_VALUE;
}

bool remove_text_file() {
    text_file_locked locked;
    return discard_pending();
}

bool commit_in_place(in_place_run& run) {
    return run.write_back ? write_back(run) : rename_over_original(run);
}
