/*
 * handle_list.h - which of the handles meant for the surrogate may go into
 * its PROC_THREAD_ATTRIBUTE_HANDLE_LIST.
 *
 * On Windows 7 and earlier a console's handles are not kernel handles but
 * pseudo-handles with the low two bits set, and CreateProcess fails when
 * one of them is in the list. Such a handle is left out, as CPython leaves
 * it out (a handle whose low two bits are set and whose file type is a
 * character device): the child gets it as a standard handle all the same,
 * as every child there gets its console's handles. From Windows 8 on a
 * console handle is a kernel handle like any other and stays in the list.
 *
 * Platform-free, so that a native test shows the rule on such values.
 */
#ifndef KY_BRIDGE_HANDLE_LIST_H
#define KY_BRIDGE_HANDLE_LIST_H

#include <cstddef>
#include <cstdint>

namespace kybridge {

// One handle meant for the surrogate: its value, and whether GetFileType
// called it a character device (FILE_TYPE_CHAR: a console, NUL, a port).
struct HandleToInherit {
    uint64_t value;
    bool characterDevice;
};

// Writes to out (room for n) the values of handles[0..n) that may be
// listed, in their order, each once; no handle (0) and INVALID_HANDLE_VALUE
// are left out too. Returns how many it wrote.
size_t ListableHandles(const HandleToInherit *handles, size_t n, uint64_t *out);

}  // namespace kybridge

#endif
