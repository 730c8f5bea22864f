/*
 * serial_posix.h - parts of the native serial layer that tests reach directly.
 */
#ifndef MORBEL_SERIAL_POSIX_H
#define MORBEL_SERIAL_POSIX_H

#include <termios.h>

#include <string>

#include "detect/posix/serial_types_posix.h"

namespace morbel {

// The device a CreateFileA path names. "\\.\COMn" is /dev/ttyS(n-1) unless
// the environment variable MORBEL_COM<n> holds another device (how the tests
// put a simulated reader's pty behind a port); any other path is used as it
// is. The Windows build has no such variable: there the system maps COMn.
// Throws std::bad_alloc when memory runs out.
std::string MapDevicePath(const char *path);

// The block a freshly opened port reports: what termios holds, and Windows'
// usual values for the fields termios has no place for.
void DcbFromTermios(const termios &t, DCB &dcb);

// Carries the block's line fields (baud, data bits, parity and its checking,
// stop bits, CTS/RTS handshake) onto `t`, leaving the rest of `t` alone;
// false for values a tty cannot take.
bool TermiosFromDcb(const DCB &dcb, termios &t);

}  // namespace morbel

#endif
