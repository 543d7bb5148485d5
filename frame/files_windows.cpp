#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "frame/files.h"
#include "frame/messages.h"
#include "frame/program_entry.h"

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

// UTF-16 of UTF-8 text. Bytes that are not UTF-8 give an empty name, which no file has, where
// `lenient` is false; for a message they show as U+FFFD.
std::wstring wide(const std::string& narrow, bool lenient = false) {
    const DWORD flags = lenient ? 0 : MB_ERR_INVALID_CHARS;
    const int size = MultiByteToWideChar(CP_UTF8, flags, narrow.data(),
                                         static_cast<int>(narrow.size()), nullptr, 0);
    if (size <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, flags, narrow.data(), static_cast<int>(narrow.size()), wide.data(),
                        size);
    return wide;
}

bool is_surrogate(unsigned unit) { return unit >= 0xD800 && unit < 0xE000; }

// UTF-8 of an argument as Windows gives it. A name on NTFS may hold a surrogate without its
// pair, which UTF-8 has no form for; UTF-8 would make it U+FFFD, the name of another file. It is
// written instead as the three bytes that UTF-8 would give its number, which no file call takes
// back: the file is refused rather than another one written.
std::string argument_utf8(const wchar_t* argument) {
    std::string bytes;
    for (const wchar_t* c = argument; *c != L'\0'; ++c) {
        const auto unit = static_cast<unsigned>(*c);
        const bool pair = unit >= 0xD800 && unit < 0xDC00 &&
                          static_cast<unsigned>(c[1]) >= 0xDC00 &&
                          static_cast<unsigned>(c[1]) < 0xE000;
        if (is_surrogate(unit) && !pair) {
            bytes += static_cast<char>(0xE0 | unit >> 12);
            bytes += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
            bytes += static_cast<char>(0x80 | (unit & 0x3F));
            continue;
        }
        bytes += utf8(std::wstring(c, pair ? 2 : 1));
        if (pair) ++c;
    }
    return bytes;
}

// The name of a file as the file calls take it: the full path in the \\?\ form, which reaches
// the file system unchanged and without the limit of 260 characters that a plain path has
// (a manifest's longPathAware lifts that limit only where the system's policy allows it too).
// The full path resolves . and .., turns / into \ and drops a name's trailing dots and spaces as
// a plain path's use would. A device (\\.\NUL, \\.\CON) and a path already in that form stay.
std::wstring system_path(const char* path) {
    const std::wstring given = wide(path);
    // Already the form the file system takes: a trailing dot or space is part of such a name.
    if (given.starts_with(L"\\\\?\\")) return given;
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) return given;
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);  // the room needed, the terminating NUL included
    }
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
    if (full.starts_with(L"\\\\") && !full.starts_with(L"\\\\?\\") &&
        !full.starts_with(L"\\\\.\\")) {
        return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
    }
    return full;
}

HANDLE handle_of(std::FILE* stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

// A stream for writing on a file opened here; nullptr, the file closed, when there is none.
std::FILE* stream_on(HANDLE file) {
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "wb");
    if (stream == nullptr) _close(fd);
    return stream;
}

bool same_disk_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// The input of the in-place run, which the file replaced at the end must still be.
BY_HANDLE_FILE_INFORMATION in_place_input{};

// The information of the file that `path` names itself, not of a link's target.
bool named_file_information(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& information) {
    const HANDLE named = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    const bool known = GetFileInformationByHandle(named, &information) != 0;
    CloseHandle(named);
    return known;
}

// Whether `path` names the file `file` itself, not a link to it: a file saved under that name
// during the run, or moved there, is another file.
bool names_file(const std::wstring& path, const BY_HANDLE_FILE_INFORMATION& file) {
    BY_HANDLE_FILE_INFORMATION named{};
    return named_file_information(path, named) && same_disk_file(named, file);
}

// Whether `path` still names the file `file` as it was then: nobody has written to it since
// (its size and last write time stay), or what was saved there would be lost under the old
// content converted.
bool names_unchanged_file(const std::wstring& path, const BY_HANDLE_FILE_INFORMATION& file) {
    BY_HANDLE_FILE_INFORMATION named{};
    return named_file_information(path, named) && same_disk_file(named, file) &&
           named.nFileSizeHigh == file.nFileSizeHigh && named.nFileSizeLow == file.nFileSizeLow &&
           CompareFileTime(&named.ftLastWriteTime, &file.ftLastWriteTime) == 0;
}

// The path of the file itself, links resolved, in the \\?\ form, as Windows gives it for the
// open file; empty when it gives none (wine's answers ERROR_MORE_DATA past 260 characters).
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

// The path by which to replace the input `file`, opened as `given_path`: its final path or, where
// there is none, the path as given when it names the file itself. Empty when neither.
std::wstring real_path_of(HANDLE file, const std::wstring& given_path,
                          const BY_HANDLE_FILE_INFORMATION& input_information) {
    const std::wstring path = final_path(file);
    if (!path.empty() || !names_file(given_path, input_information)) return path;
    return given_path;
}

// The original's attributes that the replacement keeps: those that say how a file is shown,
// archived and indexed. Read-only never gets this far, and the rest belong to the file system.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Copies the file `from` to the file `to` in blocks; false when a read or a write fails.
bool copy_content(HANDLE from, HANDLE to) {
    static char block[64 * 1024];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(from, block, sizeof block, &read, nullptr)) return false;
        if (read == 0) return true;
        DWORD written = 0;
        if (!WriteFile(to, block, read, &written, nullptr) || written != read) return false;
    }
}

// Gives `temporary` the original's other data streams (a file's alternate data streams: where it
// came from, a thumbnail, a tag), each under its own name.
bool copy_named_streams(const std::wstring& original_path, const std::wstring& temporary_path) {
    WIN32_FIND_STREAM_DATA stream{};
    const HANDLE found =
        FindFirstStreamW(original_path.c_str(), FindStreamInfoStandard, &stream, 0);
    if (found == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_HANDLE_EOF;
    bool copied = true;
    do {
        const std::wstring name = stream.cStreamName;  // ":NAME:$DATA"; "::$DATA" is the text
        if (name == L"::$DATA") continue;
        const HANDLE from =
            CreateFileW((original_path + name).c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        const HANDLE to = CreateFileW((temporary_path + name).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, 0, nullptr);
        copied =
            from != INVALID_HANDLE_VALUE && to != INVALID_HANDLE_VALUE && copy_content(from, to);
        if (from != INVALID_HANDLE_VALUE) CloseHandle(from);
        if (to != INVALID_HANDLE_VALUE) CloseHandle(to);
    } while (copied && FindNextStreamW(found, &stream));
    FindClose(found);
    return copied;
}

// Gives `temporary` the access control list of `original` as it is, its protection from the
// folder's inheritance included.
bool copy_access_list(HANDLE original, HANDLE temporary) {
    DWORD size = 0;
    GetKernelObjectSecurity(original, DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    std::vector<unsigned char> security(size);
    return size != 0 &&
           GetKernelObjectSecurity(original, DACL_SECURITY_INFORMATION, security.data(), size,
                                   &size) &&
           SetKernelObjectSecurity(temporary, DACL_SECURITY_INFORMATION, security.data());
}

// Gives the temporary file what a new file does not inherit from the original and the
// replacement must keep, as ReplaceFileW would give it on Windows itself (that function is not
// used: wine's copies none of it, and leaves a file of its own behind when the original cannot
// be replaced): the named streams, the creation time and, last, the access control list. A list
// that cannot be carried over stops the run: the new file would grant access that the original
// does not.
bool take_identity(const std::wstring& original_path, const std::wstring& temporary_path,
                   HANDLE temporary) {
    const HANDLE original = CreateFileW(original_path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (original == INVALID_HANDLE_VALUE) return false;
    // A file system without named streams or access lists (FAT on a memory stick) has none to
    // carry over, and gives the new file none either.
    DWORD features = 0;
    FILETIME created{};
    const bool taken =
        GetVolumeInformationByHandleW(original, nullptr, 0, nullptr, nullptr, &features, nullptr,
                                      0) &&
        ((features & FILE_NAMED_STREAMS) == 0 ||
         copy_named_streams(original_path, temporary_path)) &&
        GetFileTime(original, &created, nullptr, nullptr) &&
        SetFileTime(temporary, &created, nullptr, nullptr) &&
        ((features & FILE_PERSISTENT_ACLS) == 0 || copy_access_list(original, temporary));
    CloseHandle(original);
    return taken;
}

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
        const HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE | WRITE_DAC, FILE_SHARE_DELETE,
                                        nullptr, CREATE_NEW, attributes, nullptr);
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

int run_program(int argc, wchar_t** argv, const char* description, byte_rule& rule) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(argument_utf8(argv[i]));
    std::vector<char*> utf8_argv;
    for (std::string& argument : arguments) utf8_argv.push_back(argument.data());
    utf8_argv.push_back(nullptr);
    // The frame's -1 is status 255, as POSIX makes it; Windows would pass it on as 0xFFFFFFFF.
    return run_converter(argc, utf8_argv.data(), description, rule) & 0xFF;
}

void print_message(const char* format, const char* argument) {
    const HANDLE output = handle_of(stdout);
    DWORD mode = 0;
    if (GetConsoleMode(output, &mode) == 0) {
        std::printf(format, argument);
        return;
    }
    std::fflush(stdout);  // what was printed before comes before
    const int size = std::snprintf(nullptr, 0, format, argument);
    if (size < 0) return;
    std::string message(static_cast<std::size_t>(size) + 1, '\0');
    std::snprintf(message.data(), message.size(), format, argument);
    message.pop_back();
    const std::wstring text = wide(message, true);
    DWORD written = 0;
    WriteConsoleW(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// A standard stream that the process was started without keeps its number in the C library, with
// no file behind it, so no data file takes the number; but whether a print to it then fails or
// vanishes is the library's choice. Put on the null device the wrong way round (input for writing,
// output for reading), every use of it fails.
void reserve_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
        if (handle != INVALID_HANDLE_VALUE && handle != nullptr &&
            GetFileType(handle) != FILE_TYPE_UNKNOWN) {
            continue;
        }
        const int null_device = _wopen(L"NUL", fd == 0 ? _O_WRONLY : _O_RDONLY);
        if (null_device < 0) continue;
        _dup2(null_device, fd);
        _close(null_device);
    }
}

// Windows opens no folder as a file, so a folder given as input fails here already.
std::FILE* open_input(const char* path) { return _wfopen(system_path(path).c_str(), L"rb"); }

bool open_output(std::FILE* input, const char* path, output_file& out) {
    // Opened without emptying it, and shared as the C library shares a file it opens, so that
    // nothing is lost before it is known to be another file than the input.
    const std::wstring output_path = system_path(path);
    const HANDLE output =
        CreateFileW(output_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) return false;
    // A file just created, or a device, is not the input, and neither is emptied; two disk files
    // are compared, and one whose identity cannot be read is left as it was.
    const bool existing_disk_file =
        GetLastError() == ERROR_ALREADY_EXISTS && GetFileType(output) == FILE_TYPE_DISK;
    BY_HANDLE_FILE_INFORMATION input_information{};
    BY_HANDLE_FILE_INFORMATION output_information{};
    bool in_place = false;
    if (existing_disk_file && GetFileType(handle_of(input)) == FILE_TYPE_DISK) {
        if (!GetFileInformationByHandle(handle_of(input), &input_information) ||
            !GetFileInformationByHandle(output, &output_information)) {
            CloseHandle(output);
            return false;
        }
        in_place = same_disk_file(input_information, output_information);
    }
    if (!in_place) {
        if (existing_disk_file && !SetEndOfFile(output)) {
            CloseHandle(output);
            return false;
        }
        out.stream = stream_on(output);
        return out.stream != nullptr;
    }

    const std::wstring real_path = real_path_of(output, output_path, input_information);
    CloseHandle(output);
    // Windows neither writes a read-only file nor replaces one, though wine lets a privileged
    // process open it for writing: in place, it stays.
    if (real_path.empty() || (input_information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return false;
    }
    in_place_input = input_information;
    out.replaced_path = utf8(real_path);
    SetConsoleCtrlHandler(remove_temporary_and_end, TRUE);
    const DWORD attributes = input_information.dwFileAttributes & kept_attributes;
    const HANDLE temporary = create_temporary_beside(
        real_path, attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL, out);
    if (temporary == INVALID_HANDLE_VALUE) return false;
    if (!take_identity(real_path, wide(out.temporary_path), temporary)) {
        CloseHandle(temporary);
        remove_temporary(out);
        return false;
    }
    out.stream = stream_on(temporary);
    if (out.stream == nullptr) {
        remove_temporary(out);
        return false;
    }
    return true;
}

bool close_output(output_file& out, bool converted) {
    // The stream's last bytes are written, and judged, before the close: a C library may report
    // a close as a success although its final write failed (wine's does, on a full disk).
    bool written = std::fflush(out.stream) == 0 && std::ferror(out.stream) == 0;
    if (out.temporary_path.empty()) return std::fclose(out.stream) == 0 && written;

    // The new content reaches the disk before it takes the original's name, so that a crash
    // leaves one whole version or the other.
    written = written && FlushFileBuffers(handle_of(out.stream)) != 0;
    bool replaced = std::fclose(out.stream) == 0 && written && converted;
    if (replaced) {
        temporary_locked locked;
        // Windows renames onto an existing file only when told to; write-through returns once
        // the new name is on disk.
        replaced = names_unchanged_file(wide(out.replaced_path), in_place_input) &&
                   MoveFileExW(wide(out.temporary_path).c_str(), wide(out.replaced_path).c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        if (replaced) temporary_pending = false;
    }
    if (!replaced) remove_temporary(out);
    return replaced;
}
