/*
 * The data file on Windows: a regular file is one whose handle is of type
 * FILE_TYPE_DISK. A COM port, a named pipe, NUL or a console is another
 * type; opening any of them returns at once, only a read would wait.
 *
 * The file is opened denying writers, so no other program can change it
 * while it is read, and one that holds it open for writing makes the open
 * fail. A writer outside the share modes (a Unix process beside Wine) is
 * still caught by the stamp: the handle's size and last write time.
 */
#include "upload/binding/data_file.h"

#include <io.h>
#include <share.h>
#include <windows.h>

namespace tarvex::binding {

std::FILE *OpenRegularFile(const char *path) {
    std::FILE *file = _fsopen(path, "rb", _SH_DENYWR);
    if (file == nullptr) {
        return nullptr;
    }
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

namespace {

uint64_t Join(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

}  // namespace

// The handle tells no change time before Vista, so that part stays 0.
bool StampOpenFile(std::FILE *file, FileStamp *stamp) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) {
        return false;
    }
    stamp->size = Join(info.nFileSizeHigh, info.nFileSizeLow);
    stamp->modified = Join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
    stamp->changed = 0;
    return true;
}

}  // namespace tarvex::binding
