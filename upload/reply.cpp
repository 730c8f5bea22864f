/*
 * reply.cpp - the data centre's reply to the file, and the summary.
 *
 *   BlankReplyArea      the area as each exchange gets it
 *   ReplyAccepts        whether the header was taken
 *   ParseReply          records and payloads out of the reply area
 *   SplitTagVals        the id=value pairs of one record text
 *   FormatStamp         YYYYMMDDhhmmss -> YYYY-MM-DD hh:mm:ss
 *   FormatUploadSummary the four lines the user sees
 *
 * The reply comes from the network and the area need not hold a zero byte,
 * so every search and copy is bounded by the area's end, and every store by
 * its field's width (one byte kept for the terminating zero).
 */
#include "upload/reply.h"

#include <cstdio>
#include <cstring>

#include "upload/big5_texts.h"
#include "upload/number_text.h"

namespace tarvex {

namespace {

inline constexpr size_t kIdTextMax = kTagIdWidth - 1;          // 9
inline constexpr size_t kValueTextMax = kTagValueWidth - 1;    // 29
inline constexpr size_t kPayloadMax = kPayloadWidth - 1;       // 29
inline constexpr size_t kRecordTextMax = kRecordTextRoom - 1;  // 99
inline constexpr size_t kStampDigits = 14;                     // YYYYMMDDhhmmss

inline bool EndsPair(char c) { return c == ',' || c == '>' || c == '\0'; }

// The first `wanted` byte at or after `from`, searching as a text search
// would: a zero byte ends the text, and so does the end of the area.
// Returns `size` when there is none.
size_t FindInText(const char *area, size_t size, size_t from, char wanted) {
    for (size_t at = from; at < size && area[at] != '\0'; ++at) {
        if (area[at] == wanted) {
            return at;
        }
    }
    return size;
}

void MarkEnd(char *field) {
    // Two bytes, no terminator: the rest of the field keeps what it held.
    field[0] = 'F';
    field[1] = 'F';
}

void TraceLine(TraceFn trace, void *ctx, const char *format, int index, const char *text) {
    if (trace == nullptr) {
        return;
    }
    char line[64];  // "pTagVal[19].value=" and 29 bytes fit with room to spare
    snprintf(line, sizeof line, format, index, text);
    trace(ctx, line);
}

}  // namespace

void BlankReplyArea(char reply[kReplyAreaSize]) { memset(reply, ' ', kReplyAreaSize); }

bool ReplyAccepts(const char reply[kReplyAreaSize]) {
    for (size_t i = 0; i + 1 < kReplyAreaSize && reply[i] != '\0'; ++i) {
        if (reply[i] == 'O' && reply[i + 1] == 'K') {
            return true;
        }
    }
    return false;
}

void SplitTagVals(const char *recordText, TagVal slots[kTagValsPerRecord], TraceFn trace,
                  void *traceCtx) {
    const char *p = recordText;
    if (*p == '<') {
        ++p;
    }
    if (*p == '>' || *p == '\0') {
        MarkEnd(slots[0].id);
        return;
    }

    size_t i = 0;
    while (i < kTagValsPerRecord) {
        TagVal &slot = slots[i];

        // The id runs to the first "="; a "," on the way belongs to it. What
        // exceeds the field is passed over.
        size_t n = 0;
        while (*p != '=' && *p != '>' && *p != '\0') {
            if (n < kIdTextMax) {
                slot.id[n++] = *p;
            }
            ++p;
        }
        slot.id[n] = '\0';

        // A pair without "=" ends the record: its id is what stood before
        // ">", its value is empty.
        const bool hasValue = (*p == '=');
        n = 0;
        if (hasValue) {
            ++p;
            while (!EndsPair(*p)) {
                if (n < kValueTextMax) {
                    slot.value[n++] = *p;
                }
                ++p;
            }
        }
        slot.value[n] = '\0';

        TraceLine(trace, traceCtx, "pTagVal[%d].id=%s\n", static_cast<int>(i), slot.id);
        TraceLine(trace, traceCtx, "pTagVal[%d].value=%s\n", static_cast<int>(i), slot.value);
        ++i;

        if (*p != ',') {
            break;
        }
        ++p;
        if (*p == '>' || *p == '\0') {
            break;
        }
    }

    // A record of 20 pairs has no slot left for the mark; further pairs are
    // dropped untraced.
    if (i < kTagValsPerRecord) {
        MarkEnd(slots[i].id);
    }
}

int32_t ParseReply(const char *reply, size_t replySize, ReplyRecord table[kRecordTableSize],
                   TraceFn trace, void *traceCtx, size_t *filled) {
    memset(table, 0, sizeof(ReplyRecord) * kRecordTableSize);
    if (filled != nullptr) {
        *filled = 0;
    }
    if (reply == nullptr || replySize < 2) {
        return -1;
    }

    size_t cursor = 2;  // the prefix is passed over unexamined
    for (size_t n = 0; n < kRecordTableSize; ++n) {
        const size_t open = FindInText(reply, replySize, cursor, '<');
        if (open == replySize) {
            return -1;
        }
        const size_t close = FindInText(reply, replySize, open + 1, '>');
        if (close == replySize) {
            return 0;
        }

        // An over-long record text keeps the pairs that fit and is closed
        // again, so the pair split still finds its end.
        char text[kRecordTextRoom];
        const size_t length = close - open + 1;
        if (length <= kRecordTextMax) {
            memcpy(text, reply + open, length);
            text[length] = '\0';
        } else {
            memcpy(text, reply + open, kRecordTextMax - 1);
            text[kRecordTextMax - 1] = '>';
            text[kRecordTextMax] = '\0';
        }

        ReplyRecord &entry = table[n];
        if (strncmp(text, "<E>", 3) == 0) {
            MarkEnd(entry.payload);
            return 0;
        }

        SplitTagVals(text, entry.pTagVal, trace, traceCtx);
        if (filled != nullptr) {
            *filled = n + 1;
        }
        cursor = close + 1;

        // The payload length is slot 0's value, whatever its id. Only the
        // first character is tested for "0": "05" means no payload.
        const char *first = entry.pTagVal[0].value;
        if (first[0] == '0') {
            continue;
        }
        const int32_t declared = ParseDecimal32(first);
        const size_t wanted = declared > 0 ? static_cast<size_t>(declared) : 0;
        const size_t available = replySize - cursor;
        const size_t taken = wanted < available ? wanted : available;
        const size_t stored = taken < kPayloadMax ? taken : kPayloadMax;
        memcpy(entry.payload, reply + cursor, stored);
        entry.payload[stored] = '\0';
        cursor += taken;
    }
    // Twenty records and no "<E>": there is no entry left for an end mark.
    return 0;
}

void FormatStamp(const char *stamp, char out[kStampTextSize]) {
    // The separator that follows each of the first five two-digit groups
    // (the year counts as two groups, the first without a separator).
    static const char kAfter[kStampDigits] = {0, 0, 0, '-', 0, '-', 0, ' ', 0, ':', 0, ':', 0, 0};
    size_t o = 0;
    for (size_t k = 0; stamp != nullptr && k < kStampDigits && stamp[k] != '\0'; ++k) {
        out[o++] = stamp[k];
        if (kAfter[k] != 0) {
            out[o++] = kAfter[k];
        }
    }
    out[o] = '\0';
}

size_t FormatUploadSummary(const ReplyRecord table[kRecordTableSize], size_t filled, char *out,
                           size_t outSize) {
    if (out == nullptr || outSize == 0) {
        return 0;
    }
    // Entries the reply never reached show as empty, so an end mark is never
    // taken for a value.
    auto payload = [&](size_t k) { return k < filled ? table[k].payload : ""; };

    char uploadTime[kStampTextSize];
    char receiveTime[kStampTextSize];
    FormatStamp(payload(2), uploadTime);
    FormatStamp(payload(5), receiveTime);

    const int written = snprintf(
        out, outSize, "%s%s\n%s%.29s%s\n%s%.29s%s\n%s%s\n", big5::kSummaryUploadTime, uploadTime,
        big5::kSummaryRecordCount, payload(3), big5::kSummaryRecordWord, big5::kSummaryFileSize,
        payload(4), big5::kSummaryBytesWord, big5::kSummaryReceiveTime, receiveTime);
    if (written < 0) {
        out[0] = '\0';
        return 0;
    }
    const size_t length = static_cast<size_t>(written);
    return length < outSize ? length : outSize - 1;
}

}  // namespace tarvex
