/*
 * The data file on Windows: a regular file is one whose handle is of type
 * FILE_TYPE_DISK. A COM port, a named pipe, NUL or a console is another
 * type; opening any of them returns at once, only a read would wait.
 *
 * The file is opened denying writers, so no other program can change it
 * while it is read. A writer outside the share modes (a Unix process
 * beside Wine) is still caught by the stamp: the handle's size, last write
 * time and change time, which moves too when a writer puts the old write
 * time back.
 *
 * A program that holds the file open for writing, the host itself with
 * the file it has just written, makes that open fail with a sharing
 * violation. Then the file is opened again sharing readers and writers,
 * and the read checks twice (std_outside.cpp): it is sent only if its
 * stamps and a second read of its bytes, after a pause, show that nothing
 * changed it meanwhile. A writer that stops in the middle of its file for
 * longer than that cannot be told from one that has finished. A byte-range
 * lock is not used for this: it would make the writer's own writes fail in
 * the middle of its file, tearing it on disk instead.
 */
#include "upload/binding/data_file.h"

#include <io.h>
#include <share.h>
#include <stdlib.h>
#include <windows.h>
/* winternl.h needs the types of windows.h first. */
#include <winternl.h>

namespace tarvex::binding {

bool OpenDataFile(const char *path, DataFile *out) {
    WriterWatch watch = WriterWatch::kWritersKeptOut;
    std::FILE *file = _fsopen(path, "rb", _SH_DENYWR);
    // errno is EACCES for a sharing violation and for a file this user may
    // not read alike; _doserrno keeps the Windows error, per thread.
    if (file == nullptr && _doserrno == ERROR_SHARING_VIOLATION) {
        watch = WriterWatch::kWritersAllowed;
        file = _fsopen(path, "rb", _SH_DENYNO);
    }
    if (file == nullptr) {
        return false;
    }
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) {
        std::fclose(file);
        return false;
    }
    *out = {file, watch};
    return true;
}

// No lease on Windows: the share modes or the second read stand in for it.
bool WatchHeld(const DataFile & /*file*/) { return true; }

void CloseDataFile(const DataFile &file) { std::fclose(file.file); }

namespace {

uint64_t Join(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

}  // namespace

// The times come from NtQueryInformationFile, whose FileBasicInformation
// holds the change time on every Windows from XP on; the documented calls
// of XP (GetFileInformationByHandle, GetFileTime) have none.
bool StampOpenFile(std::FILE *file, FileStamp *stamp) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFORMATION basic;
    IO_STATUS_BLOCK status;
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info) ||
        !NT_SUCCESS(
            NtQueryInformationFile(handle, &status, &basic, sizeof basic, FileBasicInformation))) {
        return false;
    }
    stamp->size = Join(info.nFileSizeHigh, info.nFileSizeLow);
    stamp->modified = static_cast<uint64_t>(basic.LastWriteTime.QuadPart);
    stamp->changed = static_cast<uint64_t>(basic.ChangeTime.QuadPart);
    return true;
}

void PauseBeforeSecondLook() { Sleep(kSecondLookPauseMs); }

// fpos_t is the 64-bit byte offset in this C runtime.
bool SeekOpenFile(std::FILE *file, uint64_t offset) {
    static_assert(sizeof(fpos_t) == sizeof(uint64_t), "a 64-bit fpos_t");
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    const fpos_t position = static_cast<fpos_t>(offset);
    return fsetpos(file, &position) == 0;
}

}  // namespace tarvex::binding
