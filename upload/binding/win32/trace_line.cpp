/*
 * trace_line.cpp (Win32) - trace lines in one write. When standard output
 * is a console or another character device, msvcrt leaves the stream
 * without a buffer, and both its fputs and its fwrite then write byte by
 * byte, one system call each (and under Wine one server round trip each).
 * The descriptor's _write takes the whole text at once, with the same
 * CR LF translation of text mode, so the bytes are the same; the flush
 * before it puts out first whatever the stream still held.
 */
#include "upload/binding/trace_line.h"

#include <io.h>

namespace tarvex::binding {

void WriteTraceLine(std::FILE *stream, const char *line, size_t length) {
    std::fflush(stream);
    const int descriptor = _fileno(stream);
    // A program without a console has no descriptor behind its standard
    // output (_fileno gives a negative one): the line goes nowhere, as
    // fputs's would.
    if (descriptor >= 0) {
        _write(descriptor, line, static_cast<unsigned int>(length));
    }
}

}  // namespace tarvex::binding
