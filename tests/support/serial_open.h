/*
 * serial_open.h - opening a port by hand through a serial table, as a test
 * does to hold a port or to see that it is free again.
 */
#ifndef TESTS_SUPPORT_SERIAL_OPEN_H
#define TESTS_SUPPORT_SERIAL_OPEN_H

#include "detect/serial_calls.h"

namespace morbel::test {

// Opens `path` ("\\.\COMn" or a device) for reading and writing, as the
// probe does; INVALID_HANDLE_VALUE when it cannot be had.
inline HANDLE OpenPort(const SerialCalls &calls, const char *path) {
    return calls.CreateFileA(calls.ctx, path, GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace morbel::test

#endif
