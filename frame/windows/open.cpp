// Opening and closing the two files; an output that is the input is converted in place, as
// commit.h goes on to do.
#include <windows.h>

#include <cstdio>
#include <string>

#include "frame/files.h"
#include "frame/windows/commit.h"
#include "frame/windows/identity.h"
#include "frame/windows/metadata.h"
#include "frame/windows/streams.h"
#include "frame/windows/text.h"

namespace {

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

// Whether `path` names the file `file` itself, not a link to it, as it is now: a file saved
// under that name, or moved there, is another file.
bool names_file(const std::wstring& path, const file_state& file) {
    const HANDLE named = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    file_state state;
    const bool same = read_state(named, state) && match_files(state, file) == file_match::same;
    CloseHandle(named);
    return same;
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

// The path of the open file below its volume's root, links resolved (\folder\name; a share's
// file: \server\share\folder\name); empty when there is none.
std::wstring path_on_volume(HANDLE file) {
    std::wstring name(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t), L'\0');
    auto* information = reinterpret_cast<FILE_NAME_INFO*>(name.data());
    if (!GetFileInformationByHandleEx(file, FileNameInfo, information,
                                      static_cast<DWORD>(name.size() * sizeof(wchar_t)))) {
        return {};
    }
    return {information->FileName, information->FileNameLength / sizeof(wchar_t)};
}

// The root that a path on the volume of `given` (in the \\?\ form) is below: \\?\C: for a drive,
// \\?\UNC for a share; empty for any other form.
std::wstring volume_root(const std::wstring& given) {
    if (given.starts_with(L"\\\\?\\UNC\\")) return L"\\\\?\\UNC";
    if (given.size() >= 7 && given.starts_with(L"\\\\?\\") && given[5] == L':' &&
        given[6] == L'\\') {
        return given.substr(0, 6);
    }
    return {};
}

// Whether `given` ends in `below_root`, the path of a file below its volume's root, but for the
// trailing dots and spaces of its name, which Windows drops from every name that it gives back:
// then `given` leads to that file itself, not to a link to it, whatever drive it names.
bool spells_path(const std::wstring& given, const std::wstring& below_root) {
    const std::size_t end = given.find_last_not_of(L". ") + 1;
    const std::size_t size = below_root.size();
    return below_root.starts_with(L"\\") && end >= size &&
           CompareStringOrdinal(given.data() + end - size, static_cast<int>(size),
                                below_root.data(), static_cast<int>(size), TRUE) == CSTR_EQUAL;
}

// The path by which to replace the input, open as `file` by the path `given`: the first of these
// that names the input itself, not a link to it (the link stays a link). Its final path; `given`
// itself, where it spells the file's own path and the final path spells it otherwise (without a
// \\?\ name's trailing dots or spaces) or there is none (wine gives none past 260 characters);
// its path on the volume that `given` names, for a link given where there is no final path.
// Empty when none does.
std::wstring real_path_of(HANDLE file, const std::wstring& given, const file_state& input) {
    const std::wstring final = final_path(file);
    if (!final.empty() && names_file(final, input)) return final;
    const std::wstring below_root = path_on_volume(file);
    if (spells_path(given, below_root) && names_file(given, input)) return given;
    const std::wstring root = volume_root(given);
    if (root.empty() || !below_root.starts_with(L"\\")) return {};
    const std::wstring on_volume = root + below_root;
    return names_file(on_volume, input) ? on_volume : std::wstring{};
}

// The input, opened anew through its own handle, so that no name can lead elsewhere, and shared
// with readers alone: from now on no other program can open it to write, rename or delete it,
// and one that holds it open so already makes this fail. Its state then is the state that the
// run compares; INVALID_HANDLE_VALUE when it cannot be held, or has changed since `input`.
HANDLE hold_original(HANDLE opened, const file_state& input, file_state& held) {
    const HANDLE original = ReOpenFile(opened, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, 0);
    if (original == INVALID_HANDLE_VALUE) return original;
    if (read_state(original, held) && match_files(input, held) == file_match::same) {
        return original;
    }
    CloseHandle(original);
    return INVALID_HANDLE_VALUE;
}

// The in-place part of open_output(): the output, open as `output` by the path `output_path`, is
// the input, as `input` states it. A false answer ends the process, which closes what is open.
bool open_in_place(in_place_run& run, HANDLE output, const std::wstring& output_path, HANDLE input,
                   const file_state& input_state, output_file& out) {
    const std::wstring real_path = real_path_of(output, output_path, input_state);
    CloseHandle(output);  // it shares writing, which the hold does not
    // Windows neither writes a read-only file nor replaces one, though wine lets a privileged
    // process open it for writing: in place, it stays.
    if (real_path.empty() || (input_state.attributes & FILE_ATTRIBUTE_READONLY) != 0) return false;
    run.held = hold_original(input, input_state, run.original);
    if (run.held == INVALID_HANDLE_VALUE) return false;
    // Its path ends in a backslash, which makes C:\ the root folder, not the volume C:.
    run.folder = CreateFileW(real_path.substr(0, real_path.rfind(L'\\') + 1).c_str(),
                             FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (run.folder == INVALID_HANDLE_VALUE) return false;
    run.real_path = real_path;
    remove_text_file_on_console_events();
    const file_state& original = run.original;
    std::wstring text_path;
    const HANDLE text_file =
        create_text_file_beside(real_path, creation_attributes(original.attributes), text_path);
    if (text_file == INVALID_HANDLE_VALUE) return false;
    const in_place_way way = make_like_original(real_path, text_path, text_file, original);
    if (way == in_place_way::refuse || !read_state(text_file, run.sealed)) {
        CloseHandle(text_file);
        remove_text_file();
        return false;
    }
    run.write_back = way == in_place_way::write_back;
    out.in_place = &run;
    out.stream = stream_on(text_file);
    if (out.stream == nullptr) remove_text_file();
    return out.stream != nullptr;
}

}  // namespace

// Windows opens no folder as a file, so a folder given as input fails here already.
std::FILE* open_input(const char* path) { return _wfopen(system_path(path).c_str(), L"rb"); }

bool open_output(std::FILE* input, const char* input_path, const char* path, output_file& out) {
    // One run a process; kept here, as the frame cannot hold what only this platform knows.
    static in_place_run in_place;
    // Opened without emptying it, and shared as the C library shares a file it opens, so that
    // nothing is lost before it is known to be another file than the input.
    const std::wstring output_path = system_path(path);
    const HANDLE output = CreateFileW(output_path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) return false;
    // A file just created, or a device, is not the input, and neither is emptied; two disk files
    // are compared, and one whose identity cannot be read, or is in doubt, is left as it was.
    const bool existing_disk_file =
        GetLastError() == ERROR_ALREADY_EXISTS && GetFileType(output) == FILE_TYPE_DISK;
    if (existing_disk_file && GetFileType(handle_of(input)) == FILE_TYPE_DISK) {
        file_identity input_identity;
        file_identity output_identity;
        if (!read_identity(handle_of(input), input_identity) ||
            !read_identity(output, output_identity)) {
            CloseHandle(output);
            return false;
        }
        // Only files of one id are compared further. A data stream of the input, or one given
        // as both, is no file to replace.
        file_state input_state;
        file_state output_state;
        const file_match match =
            !same_file_id(input_identity, output_identity) ? file_match::different
            : names_a_data_stream(system_path(input_path)) || names_a_data_stream(output_path)
                ? file_match::in_doubt
            : read_state(handle_of(input), input_state) && read_state(output, output_state)
                ? match_files(input_state, output_state)
                : file_match::in_doubt;
        if (match == file_match::same) {
            return open_in_place(in_place, output, output_path, handle_of(input), input_state, out);
        }
        if (match == file_match::in_doubt) {
            CloseHandle(output);
            return false;
        }
    }
    if (existing_disk_file && !SetEndOfFile(output)) {
        CloseHandle(output);
        return false;
    }
    out.stream = stream_on(output);
    return out.stream != nullptr;
}

// The text file is made as the run begins, and a file left as it was is replaced all the same:
// no output is left unmade.
changed_output open_changed_output(std::FILE*, output_file&, std::uint64_t) {
    return changed_output::made;
}

bool close_output(output_file& out, bool converted) {
    // The stream's last bytes are written, and judged, before the close: a C library may report
    // a close as a success although its final write failed (wine's does, on a full disk).
    bool written = std::fflush(out.stream) == 0 && std::ferror(out.stream) == 0;
    if (out.in_place == nullptr) return std::fclose(out.stream) == 0 && written;

    // The new content reaches the disk before it takes the original's name, so that a crash
    // leaves one whole version or the other.
    written = written && FlushFileBuffers(handle_of(out.stream)) != 0;
    written = std::fclose(out.stream) == 0 && written && converted;
    const bool committed = written && commit_in_place(*out.in_place);
    return remove_text_file() && committed;
}
