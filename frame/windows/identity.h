// Which file an open handle is, and what of it an in-place run checks again before the new text
// takes its place.
#pragma once

#include <windows.h>

#include <string>

// A file's identity: its volume's serial number and its 128-bit id (FILE_ID_INFO; a ReFS id
// does not fit the 64-bit index), or the index widened where the system gives no such id.
struct file_identity {
    ULONGLONG volume_serial = 0;
    FILE_ID_128 id{};
};

// What the run compares of the original: anything another program may change, ChangeTime
// included, which no program can set back as it can the last write time.
struct file_state {
    file_identity identity;
    LONGLONG change_time = 0;
    LONGLONG size = 0;
    DWORD attributes = 0;
    DWORD links = 0;
    std::string security;  // owner, group, access list and integrity label, self-relative
};

// The identity as GetFileInformationByHandle() gives it, the 64-bit index in the low half of the
// id, where NTFS puts it in FILE_ID_INFO too.
file_identity widened_identity(const BY_HANDLE_FILE_INFORMATION& information);

// Whether a failure of GetFileInformationByHandleEx(FileIdInfo) says that the call is not
// supported (before Windows 8, some file systems), so that the 64-bit index is all there is.
bool file_id_unsupported(DWORD error);

bool read_identity(HANDLE file, file_identity& identity);

// Whether two identities carry one file id, whatever their volumes.
bool same_file_id(const file_identity& a, const file_identity& b);

// The state of an open file: its handle must carry FILE_READ_ATTRIBUTES and READ_CONTROL.
bool read_state(HANDLE file, file_state& state);

// Whether a path in the \\?\ form names a data stream of a file (name:stream, or
// name:stream:type): the streams of one file share its identity and state but its size, and are
// not one text.
bool names_a_data_stream(const std::wstring& path);

enum class file_match { different, same, in_doubt };

// Whether two files, read through two handles at about the same moment, are one. Ids differ:
// two files. Ids and serials agree: one file, if all else agrees too; two files with one id on
// one volume (drives of serial 0) are a doubt. Ids agree but serials differ: always a doubt. One
// volume can show two serials (wine's drive letters), and its file's state may change between
// the two reads, so neither answer is sure.
file_match match_files(const file_state& a, const file_state& b);
