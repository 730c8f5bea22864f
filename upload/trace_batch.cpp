/*
 * trace_batch.cpp - the trace lines of one reply gathered into one text.
 */
#include "upload/trace_batch.h"

#include <cstring>

namespace tarvex {

void TraceBatch::Add(void *ctx, const char *line) { static_cast<TraceBatch *>(ctx)->Append(line); }

void TraceBatch::Append(const char *line) {
    const size_t length = strlen(line);
    // One byte of the room is kept for the terminating zero.
    if (size_ == 0 || used_ + length >= size_) {
        Flush();
    }
    if (length >= size_) {
        // Longer than the whole room: on its own, as it came.
        sink_(sinkCtx_, line);
        return;
    }
    memcpy(room_ + used_, line, length);
    used_ += length;
    room_[used_] = '\0';
}

void TraceBatch::Flush() {
    if (used_ == 0) {
        return;
    }
    sink_(sinkCtx_, room_);
    used_ = 0;
}

}  // namespace tarvex
