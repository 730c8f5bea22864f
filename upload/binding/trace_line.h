/*
 * trace_line.h - one trace line onto a C runtime stream in one write, per
 * platform (posix/trace_line.cpp, win32/trace_line.cpp).
 */
#ifndef TARVEX_BINDING_TRACE_LINE_H
#define TARVEX_BINDING_TRACE_LINE_H

#include <cstddef>
#include <cstdio>

namespace tarvex::binding {

// Writes length bytes of line to stream with one write of the C runtime,
// after what the stream already holds, with the stream's own line-end
// translation, and leaves nothing of it buffered.
void WriteTraceLine(std::FILE *stream, const char *line, size_t length);

}  // namespace tarvex::binding

#endif
