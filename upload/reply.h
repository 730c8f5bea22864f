/*
 * reply.h - the data centre's reply to the file, and the summary the user
 * sees.
 *
 * The reply is text in a 200-byte area that need not hold a zero byte:
 * two prefix characters, then records "<id=value,...>" each followed by a
 * payload whose length is the record's first value, ended by "<E>".
 * Nothing here reads outside the area or writes outside the table.
 */
#ifndef TARVEX_REPLY_H
#define TARVEX_REPLY_H

#include <cstddef>
#include <cstdint>

namespace tarvex {

inline constexpr size_t kReplyAreaSize = 200;
inline constexpr size_t kTagIdWidth = 10;     // id text, at most 9 bytes and a zero
inline constexpr size_t kTagValueWidth = 30;  // value text, at most 29 bytes and a zero
inline constexpr size_t kPayloadWidth = 30;   // payload, at most 29 bytes and a zero
inline constexpr size_t kTagValsPerRecord = 20;
inline constexpr size_t kRecordTableSize = 20;
inline constexpr size_t kRecordTextRoom = 100;  // "<" .. ">" at most 99 bytes and a zero
inline constexpr size_t kStampTextSize = 20;    // "YYYY-MM-DD hh:mm:ss" and a zero

struct TagVal {
    char id[kTagIdWidth];
    char value[kTagValueWidth];
};

struct ReplyRecord {
    TagVal pTagVal[kTagValsPerRecord];
    char payload[kPayloadWidth];
};

// Sets the whole area to spaces. Each exchange gets a blank area, so what
// the data centre did not write reads as spaces, never as a stale reply.
void BlankReplyArea(char reply[kReplyAreaSize]);

// Whether the data centre accepted the header: "OK" anywhere in the reply
// text, case counting. The area promises no zero byte, so the search ends
// at the first zero or at the area's end.
bool ReplyAccepts(const char reply[kReplyAreaSize]);

// Receives one trace line, ending in '\n'.
using TraceFn = void (*)(void *ctx, const char *line);

// Clears the table, then parses the reply area (replySize bytes, no zero
// promised) into it, tracing every pair. Returns 0 when "<E>" was reached or
// a record text has no closing ">", -1 when no further "<" is found.
// *filled (if given) receives how many entries hold a parsed record.
int32_t ParseReply(const char *reply, size_t replySize, ReplyRecord table[kRecordTableSize],
                   TraceFn trace, void *traceCtx, size_t *filled = nullptr);

// Splits one zero-terminated record text "<...>" into slots, with the end
// mark "FF" after the last pair when fewer than 20, tracing two lines a pair.
void SplitTagVals(const char *recordText, TagVal slots[kTagValsPerRecord], TraceFn trace,
                  void *traceCtx);

// YYYYMMDDhhmmss -> "YYYY-MM-DD hh:mm:ss"; a short stamp gives a short text.
void FormatStamp(const char *stamp, char out[kStampTextSize]);

// The summary text from entries 2..5 (entries at or past `filled` count as
// empty). Writes a zero-terminated text into out (outSize bytes, at least
// the 145 the longest summary needs) and returns its length.
size_t FormatUploadSummary(const ReplyRecord table[kRecordTableSize], size_t filled, char *out,
                           size_t outSize);

}  // namespace tarvex

#endif
