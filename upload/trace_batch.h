/*
 * trace_batch.h - the trace lines of one reply gathered into one text.
 *
 * The parser traces a line at a time; standard output gets the lines of a
 * whole reply in one write, the same bytes in the same order. A console
 * pays for each write it is handed (under Wine a round trip to its server
 * each), so one write a reply, not two a pair.
 */
#ifndef TARVEX_TRACE_BATCH_H
#define TARVEX_TRACE_BATCH_H

#include <cstddef>

#include "upload/reply.h"

namespace tarvex {

// The most trace one reply can give. Each traced pair takes at least two
// bytes of the area after its two-byte prefix ("=," or a record's "<x"),
// and its two lines are at most "pTagVal[19].id=" with 9 bytes of id and
// "pTagVal[19].value=" with 29 of value, each with its '\n'.
inline constexpr size_t kTracedPairsMax = (kReplyAreaSize - 2) / 2;
inline constexpr size_t kTracePairMax =
    (sizeof "pTagVal[19].id=" - 1 + (kTagIdWidth - 1) + 1) +
    (sizeof "pTagVal[19].value=" - 1 + (kTagValueWidth - 1) + 1);
inline constexpr size_t kReplyTraceMax = kTracedPairsMax * kTracePairMax;

// Gathers lines in room (size bytes) and hands them on to sink as one
// zero-terminated text when flushed, or earlier when the next line would
// not fit (never with a room of kReplyTraceMax + 1 bytes for one reply).
class TraceBatch {
public:
    TraceBatch(char *room, size_t size, TraceFn sink, void *sinkCtx)
        : room_(room), size_(size), sink_(sink), sinkCtx_(sinkCtx) {}
    TraceBatch(const TraceBatch &) = delete;
    TraceBatch &operator=(const TraceBatch &) = delete;

    // A TraceFn: ctx is the batch.
    static void Add(void *ctx, const char *line);
    // Hands on what is gathered, if anything.
    void Flush();

private:
    void Append(const char *line);

    char *room_;
    size_t size_;
    TraceFn sink_;
    void *sinkCtx_;
    size_t used_ = 0;
};

}  // namespace tarvex

#endif
