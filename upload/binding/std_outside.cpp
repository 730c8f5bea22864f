/*
 * std_outside.cpp - the heap, the data file and the trace through the C
 * runtime, for the bindings. Both DLL builds use these slots as they are.
 */
#include "upload/binding/std_outside.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "upload/binding/trace_line.h"

namespace tarvex {

void *StdAllocate(void * /*ctx*/, size_t bytes) { return std::malloc(bytes); }

void StdRelease(void * /*ctx*/, void *block) { std::free(block); }

namespace binding {
namespace {

// The second read compares this much at a time with the buffer.
constexpr size_t kCompareChunk = 8192;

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

// The stamp tells a size past the buffer: whether a byte lies at the
// buffer's end settles it as the whole read would, without the read (a
// sparse file of gigabytes is not read for 2 GiB first). The size alone is
// not trusted: a file of /proc or /sys tells one that is not its length.
// kOk: no byte there after all, and the file is back at its start.
FileReadResult ProbePastCapacity(std::FILE *file, size_t capacity) {
    if (!SeekOpenFile(file, capacity)) {
        return FileReadResult::kCannotRead;
    }
    const int past = std::fgetc(file);
    if (past != EOF) {
        return FileReadResult::kTooLong;
    }
    if (std::ferror(file)) {
        return FileReadResult::kCannotRead;
    }
    std::rewind(file);
    return FileReadResult::kOk;
}

// The bytes once more from the start, after a pause, compared with what
// the first read left in the buffer, and the end where it was: a writer
// that changed any byte between the two passes, mapped stores included,
// shows here when no time moved.
bool ReadsTheSameAgain(std::FILE *file, const uint8_t *buffer, size_t length) {
    PauseBeforeSecondLook();
    std::rewind(file);
    uint8_t chunk[kCompareChunk];
    for (size_t done = 0; done < length;) {
        const size_t want = length - done < kCompareChunk ? length - done : kCompareChunk;
        if (std::fread(chunk, 1, want, file) != want ||
            std::memcmp(chunk, buffer + done, want) != 0) {
            return false;
        }
        done += want;
    }
    return std::fgetc(file) == EOF && !std::ferror(file);
}

// A file that another program truncates, extends or rewrites while it is
// read would go out torn: half of one version, half of another. So its
// stamp before the first byte and after the last must agree, the watch
// must still hold, and where a writer may hold the file open the bytes
// must read the same twice; or none of it goes.
FileReadResult ReadChecked(const DataFileCalls &calls, const DataFile &file, uint8_t *buffer,
                           size_t capacity, size_t *length) {
    FileStamp before;
    FileStamp after;
    if (!calls.stamp(file.file, &before)) {
        return FileReadResult::kCannotRead;
    }
    FileReadResult result = FileReadResult::kOk;
    if (before.size > capacity) {
        result = ProbePastCapacity(file.file, capacity);
    }
    size_t got = 0;
    if (result == FileReadResult::kOk) {
        result = ReadOpenFile(file.file, buffer, capacity, &got);
    }
    if (result == FileReadResult::kOk && file.watch == WriterWatch::kWritersAllowed &&
        !ReadsTheSameAgain(file.file, buffer, got)) {
        result = FileReadResult::kCannotRead;
    }
    const bool changeTimeCounts = file.watch != WriterWatch::kLeaseHeld;
    if (!calls.stamp(file.file, &after) || !SameStamp(before, after, changeTimeCounts) ||
        !calls.watchHeld(file)) {
        result = FileReadResult::kCannotRead;
    }
    if (result == FileReadResult::kOk) {
        *length = got;
    }
    return result;
}

}  // namespace

const DataFileCalls kPlatformDataFile = {OpenDataFile, StampOpenFile, WatchHeld, CloseDataFile};

FileReadResult ReadDataFile(const DataFileCalls &calls, const char *path, uint8_t *buffer,
                            size_t capacity, size_t *length) {
    if (path == nullptr || length == nullptr || (buffer == nullptr && capacity > 0)) {
        return FileReadResult::kCannotRead;
    }
    // Binary mode: the bytes go out exactly as the file holds them, with no
    // line-end translation and no stop at a Ctrl-Z. Only a regular file: a
    // device, pipe or directory is refused before anything is read.
    DataFile file;
    if (!calls.open(path, &file)) {
        return FileReadResult::kCannotRead;
    }
    const FileReadResult result = ReadChecked(calls, file, buffer, capacity, length);
    calls.close(file);
    return result;
}

}  // namespace binding

FileReadResult StdReadWholeFile(void * /*ctx*/, const char *path, uint8_t *buffer, size_t capacity,
                                size_t *length) {
    return binding::ReadDataFile(binding::kPlatformDataFile, path, buffer, capacity, length);
}

void StdoutTrace(void * /*ctx*/, const char *line) {
    // The reply's lines in one write, flushed, so that the trace
    // interleaves with the host's own output and costs one system call a
    // reply whatever standard output is (trace_line.h).
    binding::WriteTraceLine(stdout, line, std::strlen(line));
}

}  // namespace tarvex
