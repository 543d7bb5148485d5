// The standard streams that the process was started without.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include "frame/files.h"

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
