/*
 * serial_ports.h - ports by hand for the tests of the native binding: a
 * device put behind COMn for as long as a test needs it, and a port opened
 * through a table, as a test does to hold it or to see that it is free again.
 */
#ifndef TESTS_SUPPORT_SERIAL_PORTS_H
#define TESTS_SUPPORT_SERIAL_PORTS_H

#include <cstdlib>
#include <string>

#include "detect/serial_calls.h"

namespace ky::support {

// Puts `device` behind COM<port> (the binding's MORBEL_COM<port>) while it
// lives, so that no mapping outlives the test that made it.
class ComMapping {
public:
    ComMapping(unsigned port, const std::string &device)
        : variable_("MORBEL_COM" + std::to_string(port)) {
        setenv(variable_.c_str(), device.c_str(), 1);
    }
    ~ComMapping() { unsetenv(variable_.c_str()); }
    ComMapping(const ComMapping &) = delete;
    ComMapping &operator=(const ComMapping &) = delete;

private:
    std::string variable_;
};

// Opens `path` ("\\.\COMn" or a device) for reading and writing, as the
// probe does; INVALID_HANDLE_VALUE when it cannot be had.
inline HANDLE OpenPort(const morbel::SerialCalls &calls, const char *path) {
    return calls.CreateFileA(calls.ctx, path, GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace ky::support

#endif
