#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <iterator>
#include <string>

#include "frame/files.h"

namespace {

// The temporary file of an in-place run, for the console control handler. That handler runs on
// a thread of its own, so the lock keeps it from finding a file that exists but is not yet, or
// no longer, recorded. Room for the longest path Windows opens (\\?\ form, 32767 characters).
wchar_t pending_temporary[32768];
bool temporary_pending = false;
SRWLOCK temporary_lock = SRWLOCK_INIT;

class temporary_locked {
public:
    temporary_locked() { AcquireSRWLockExclusive(&temporary_lock); }
    ~temporary_locked() { ReleaseSRWLockExclusive(&temporary_lock); }
    temporary_locked(const temporary_locked&) = delete;
    temporary_locked& operator=(const temporary_locked&) = delete;
};

// Ctrl-C, Ctrl-Break or the closing of the console: the temporary file goes, and the process
// ends with the status of an interrupted one, without flushing a stream, as a signal ends it.
BOOL WINAPI remove_temporary_and_end(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    AcquireSRWLockExclusive(&temporary_lock);  // held to the end: no replacement starts now
    if (temporary_pending) DeleteFileW(pending_temporary);
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

std::string utf8(const std::wstring& wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(), size,
                        nullptr, nullptr);
    return narrow;
}

std::wstring wide(const std::string& narrow) {
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, narrow.data(), static_cast<int>(narrow.size()), wide.data(),
                        size);
    return wide;
}

HANDLE handle_of(std::FILE* stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

bool same_disk_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// The path of the file itself, links resolved, in the \\?\ form; empty when there is none.
std::wstring final_path(HANDLE file) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length);  // the room needed, the terminating NUL included
    }
}

// The original's attributes that the replacement keeps: those that say how a file is shown,
// archived and indexed. Read-only never gets this far, and the rest belong to the file system.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// A name of the form .line-ends-PROCESS-N is taken only when a process of the same id was ended
// before it could remove its file, so a few tries find a free one.
constexpr unsigned temporary_name_tries = 100;

// Creates the temporary file in the folder of `real_path`, exclusively, and records it. It may be
// deleted while it is open, so that the control handler can remove it at any time.
HANDLE create_temporary_beside(const std::wstring& real_path, DWORD attributes, output_file& out) {
    const std::wstring folder = real_path.substr(0, real_path.rfind(L'\\') + 1);
    const std::wstring prefix = folder + L".line-ends-" + std::to_wstring(GetCurrentProcessId());
    temporary_locked locked;
    for (unsigned n = 0; n < temporary_name_tries; ++n) {
        const std::wstring name = prefix + L"-" + std::to_wstring(n);
        if (name.size() >= std::size(pending_temporary)) break;
        const HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                        CREATE_NEW, attributes, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            name.copy(pending_temporary, name.size());
            pending_temporary[name.size()] = L'\0';
            temporary_pending = true;
            out.temporary_path = utf8(name);
            return file;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    return INVALID_HANDLE_VALUE;
}

void remove_temporary(const output_file& out) {
    temporary_locked locked;
    DeleteFileW(wide(out.temporary_path).c_str());
    temporary_pending = false;
}

}  // namespace

void reserve_standard_streams() {}

// Windows opens no folder as a file, so a folder given as input fails here already.
std::FILE* open_input(const char* path) { return std::fopen(path, "rb"); }

bool open_output(std::FILE* input, const char* path, output_file& out) {
    // Opened to learn which file the path names, with no access to the content and every kind
    // of sharing, so that it disturbs no one; FILE_FLAG_BACKUP_SEMANTICS opens a folder too.
    const HANDLE named = CreateFileA(path, FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION input_information{};
    BY_HANDLE_FILE_INFORMATION output_information{};
    const bool in_place = named != INVALID_HANDLE_VALUE &&
                          GetFileType(handle_of(input)) == FILE_TYPE_DISK &&
                          GetFileInformationByHandle(handle_of(input), &input_information) &&
                          GetFileInformationByHandle(named, &output_information) &&
                          same_disk_file(input_information, output_information);
    if (!in_place) {
        if (named != INVALID_HANDLE_VALUE) CloseHandle(named);
        out.stream = std::fopen(path, "wb");
        return out.stream != nullptr;
    }

    const std::wstring real_path = final_path(named);
    CloseHandle(named);
    // Windows neither opens a read-only file for writing nor replaces one: in place, it stays.
    if (real_path.empty() || (input_information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return false;
    }
    out.replaced_path = utf8(real_path);
    SetConsoleCtrlHandler(remove_temporary_and_end, TRUE);
    const DWORD attributes = input_information.dwFileAttributes & kept_attributes;
    const HANDLE temporary = create_temporary_beside(
        real_path, attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL, out);
    if (temporary == INVALID_HANDLE_VALUE) return false;
    const int fd =
        _open_osfhandle(reinterpret_cast<std::intptr_t>(temporary), _O_WRONLY | _O_BINARY);
    if (fd >= 0) out.stream = _fdopen(fd, "wb");
    if (out.stream == nullptr) {
        if (fd >= 0) {
            _close(fd);
        } else {
            CloseHandle(temporary);
        }
        remove_temporary(out);
        return false;
    }
    return true;
}

bool close_output(output_file& out, bool converted) {
    if (out.temporary_path.empty()) return std::fclose(out.stream) == 0;

    // The new content reaches the disk before it takes the original's name, so that a crash
    // leaves one whole version or the other.
    bool replaced = std::fflush(out.stream) == 0 && FlushFileBuffers(handle_of(out.stream)) != 0;
    replaced = std::fclose(out.stream) == 0 && replaced && converted;
    if (replaced) {
        temporary_locked locked;
        // Windows renames onto an existing file only when told to; write-through returns once
        // the new name is on disk.
        replaced = MoveFileExW(wide(out.temporary_path).c_str(), wide(out.replaced_path).c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        if (replaced) temporary_pending = false;
    }
    if (!replaced) remove_temporary(out);
    return replaced;
}
