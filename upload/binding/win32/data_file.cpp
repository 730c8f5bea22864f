/*
 * The data file on Windows: a regular file is one whose handle is of type
 * FILE_TYPE_DISK. A COM port, a named pipe, NUL or a console is another
 * type; opening any of them returns at once, only a read would wait.
 */
#include "upload/binding/data_file.h"

#include <io.h>
#include <windows.h>

namespace tarvex::binding {

std::FILE *OpenRegularFile(const char *path) {
    std::FILE *file = std::fopen(path, "rb");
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

}  // namespace tarvex::binding
