/*
 * std_outside.cpp - the heap, the data file and the trace through the C
 * runtime, for the bindings. Both DLL builds use these slots as they are.
 */
#include "upload/binding/std_outside.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "upload/binding/data_file.h"
#include "upload/binding/trace_line.h"

namespace tarvex {

void *StdAllocate(void * /*ctx*/, size_t bytes) { return std::malloc(bytes); }

void StdRelease(void * /*ctx*/, void *block) { std::free(block); }

namespace {

// Fills the buffer from the open file and tells whether the file ended
// within it.
FileReadResult ReadOpenFile(std::FILE *file, uint8_t *buffer, size_t capacity, size_t *length) {
    const size_t got = capacity > 0 ? std::fread(buffer, 1, capacity, file) : 0;
    if (std::ferror(file)) {
        return FileReadResult::kCannotRead;
    }
    if (got == capacity) {
        // A full buffer: one more byte means the file does not fit.
        if (std::fgetc(file) != EOF) {
            return FileReadResult::kTooLong;
        }
        if (std::ferror(file)) {
            return FileReadResult::kCannotRead;
        }
    }
    *length = got;
    return FileReadResult::kOk;
}

}  // namespace

FileReadResult StdReadWholeFile(void * /*ctx*/, const char *path, uint8_t *buffer, size_t capacity,
                                size_t *length) {
    if (path == nullptr || length == nullptr || (buffer == nullptr && capacity > 0)) {
        return FileReadResult::kCannotRead;
    }
    // Binary mode: the bytes go out exactly as the file holds them, with no
    // line-end translation and no stop at a Ctrl-Z. Only a regular file: a
    // device, pipe or directory is refused before anything is read.
    std::FILE *file = binding::OpenRegularFile(path);
    if (file == nullptr) {
        return FileReadResult::kCannotRead;
    }
    // A file that another program truncates, extends or rewrites while it
    // is read would go out torn: half of one version, half of another. Its
    // stamp before the first byte and after the last must agree, or none of
    // it goes.
    binding::FileStamp before;
    binding::FileStamp after;
    FileReadResult result = FileReadResult::kCannotRead;
    if (binding::StampOpenFile(file, &before)) {
        result = ReadOpenFile(file, buffer, capacity, length);
        if (!binding::StampOpenFile(file, &after) || !binding::SameStamp(before, after)) {
            result = FileReadResult::kCannotRead;
        }
    }
    std::fclose(file);
    return result;
}

void StdoutTrace(void * /*ctx*/, const char *line) {
    // The reply's lines in one write, flushed, so that the trace
    // interleaves with the host's own output and costs one system call a
    // reply whatever standard output is (trace_line.h).
    binding::WriteTraceLine(stdout, line, std::strlen(line));
}

}  // namespace tarvex
