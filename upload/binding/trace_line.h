/*
 * trace_line.h - trace lines onto a C runtime stream in one write, per
 * platform (posix/trace_line.cpp, win32/trace_line.cpp): the lines of one
 * reply come as one text.
 */
#ifndef TARVEX_BINDING_TRACE_LINE_H
#define TARVEX_BINDING_TRACE_LINE_H

#include <cstddef>
#include <cstdio>

namespace tarvex::binding {

// Writes length bytes of line (one or more lines) to stream with one write of the C runtime,
// after what the stream already holds, with the stream's own line-end
// translation, and leaves nothing of it buffered.
void WriteTraceLine(std::FILE *stream, const char *line, size_t length);

}  // namespace tarvex::binding

#endif
