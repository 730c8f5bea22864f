/*
 * trace_line.cpp (POSIX) - trace lines in one write: the C library's
 * fwrite hands an unbuffered stream's whole text to one write(2), and the
 * flush does the same for a buffered one.
 */
#include "upload/binding/trace_line.h"

namespace tarvex::binding {

void WriteTraceLine(std::FILE *stream, const char *line, size_t length) {
    std::fwrite(line, 1, length, stream);
    std::fflush(stream);
}

}  // namespace tarvex::binding
