/*
 * fuzz_reply - the data centre's reply, as st1 could leave it, through
 * ParseReply and the summary.
 *
 * Input: the reply bytes. The first 200 go into an exact-size 200-byte heap
 * area (a shorter input is padded with the blanks the session lays down
 * first); a shorter input is also parsed as an area of exactly its own
 * size. No zero byte is promised in either. The input up to its first zero
 * byte, as a record text, also goes to SplitTagVals on its own, over slots
 * that hold stale bytes as an uncleared table would.
 *
 * Invariants: the parser reads only the area and writes only the table;
 * every stored id, value and payload ends within its field; nothing lies
 * past the entry that carries the end mark; the trace is two well-formed
 * lines per pair, all of them within the room the session gathers them in
 * (trace_batch.h); the summary is shorter than the 200-byte area.
 */
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "upload/big5_texts.h"
#include "upload/reply.h"
#include "upload/trace_batch.h"

namespace {

using namespace tarvex;

struct Trace {
    std::vector<std::string> lines;
};

void Collect(void *ctx, const char *line) { static_cast<Trace *>(ctx)->lines.emplace_back(line); }

bool Terminated(const char *field, size_t width) { return std::memchr(field, 0, width) != nullptr; }

// memcmp rather than a loop: the checks are instrumented too, and a byte
// loop over the table would cost more than the parse it checks.
bool AllZero(const void *bytes, size_t n) {
    static const ReplyRecord kZero{};
    static_assert(sizeof kZero >= sizeof(ReplyRecord), "one record of zeros");
    FUZZ_CHECK(n <= sizeof kZero);
    return std::memcmp(bytes, &kZero, n) == 0;
}

// "pTagVal[<i>].id=..." then "pTagVal[<i>].value=...", i counting from 0 in
// each record; each line one '\n' at its end.
void CheckTrace(const Trace &trace) {
    FUZZ_CHECK(trace.lines.size() % 2 == 0);
    size_t total = 0;
    for (const std::string &line : trace.lines) {
        total += line.size();
    }
    FUZZ_CHECK(total <= kReplyTraceMax);
    int expected = 0;
    for (size_t k = 0; k < trace.lines.size(); k += 2) {
        const std::string &id = trace.lines[k];
        const std::string &value = trace.lines[k + 1];
        // An id or value may itself hold a line feed: the reply is bytes.
        FUZZ_CHECK(!id.empty() && id.back() == '\n');
        FUZZ_CHECK(!value.empty() && value.back() == '\n');
        int index = -1;
        FUZZ_CHECK(std::sscanf(id.c_str(), "pTagVal[%d].id=", &index) == 1);
        FUZZ_CHECK(index == 0 || index == expected);
        FUZZ_CHECK(index < static_cast<int>(kTagValsPerRecord));
        const std::string valuePrefix = "pTagVal[" + std::to_string(index) + "].value=";
        FUZZ_CHECK(value.compare(0, valuePrefix.size(), valuePrefix) == 0);
        // A stored text is at most 9 or 29 bytes; the trace shows no more.
        FUZZ_CHECK(id.size() <= std::string("pTagVal[19].id=").size() + 9 + 1);
        FUZZ_CHECK(value.size() <= valuePrefix.size() + 29 + 1);
        expected = index + 1;
    }
}

void CheckTable(const ReplyRecord *table, size_t filled, int32_t result) {
    FUZZ_CHECK(result == 0 || result == -1);
    FUZZ_CHECK(filled <= kRecordTableSize);
    for (size_t n = 0; n < kRecordTableSize; ++n) {
        const ReplyRecord &e = table[n];
        FUZZ_CHECK(Terminated(e.payload, kPayloadWidth));
        for (const TagVal &slot : e.pTagVal) {
            FUZZ_CHECK(Terminated(slot.id, kTagIdWidth));
            FUZZ_CHECK(Terminated(slot.value, kTagValueWidth));
        }
        if (n < filled) {
            // "0..." as the first value means no payload.
            if (e.pTagVal[0].value[0] == '0') {
                FUZZ_CHECK(e.payload[0] == '\0');
            }
        } else if (n == filled) {
            // Only the end mark may have been written here.
            FUZZ_CHECK(AllZero(e.pTagVal, sizeof e.pTagVal));
            const bool marked = e.payload[0] == 'F' && e.payload[1] == 'F';
            FUZZ_CHECK(AllZero(e.payload + (marked ? 2 : 0), kPayloadWidth - (marked ? 2 : 0)));
            if (marked) {
                FUZZ_CHECK(result == 0);
            }
        } else {
            FUZZ_CHECK(AllZero(&e, sizeof e));
        }
    }
}

void CheckSummary(const ReplyRecord *table, size_t filled) {
    std::unique_ptr<char[]> out(new char[kReplyAreaSize]);
    const size_t length = FormatUploadSummary(table, filled, out.get(), kReplyAreaSize);
    FUZZ_CHECK(length < kReplyAreaSize);
    FUZZ_CHECK(std::strlen(out.get()) == length);
    FUZZ_CHECK(std::strncmp(out.get(), big5::kSummaryUploadTime,
                            std::strlen(big5::kSummaryUploadTime)) == 0);
    FUZZ_CHECK(out[length - 1] == '\n');
}

void ParseArea(const char *area, size_t size) {
    std::unique_ptr<ReplyRecord[]> table(new ReplyRecord[kRecordTableSize]);
    std::memset(static_cast<void *>(table.get()), 0xA5, sizeof(ReplyRecord) * kRecordTableSize);
    Trace trace;
    size_t filled = 12345;
    const int32_t result = ParseReply(area, size, table.get(), Collect, &trace, &filled);
    CheckTable(table.get(), filled, result);
    CheckTrace(trace);
    CheckSummary(table.get(), filled);
}

void SplitOnItsOwn(const uint8_t *data, size_t size) {
    const size_t length = strnlen(reinterpret_cast<const char *>(data), size);
    std::unique_ptr<char[]> text(new char[length + 1]);
    std::memcpy(text.get(), data, length);
    text[length] = '\0';

    std::unique_ptr<TagVal[]> slots(new TagVal[kTagValsPerRecord]);
    std::memset(static_cast<void *>(slots.get()), 0xA5, sizeof(TagVal) * kTagValsPerRecord);
    Trace trace;
    SplitTagVals(text.get(), slots.get(), Collect, &trace);
    CheckTrace(trace);

    // Slots before the mark hold terminated texts; the mark is two bytes and
    // no more; every slot after it is untouched.
    const size_t pairs = trace.lines.size() / 2;
    FUZZ_CHECK(pairs <= kTagValsPerRecord);
    for (size_t i = 0; i < pairs; ++i) {
        FUZZ_CHECK(Terminated(slots[i].id, kTagIdWidth));
        FUZZ_CHECK(Terminated(slots[i].value, kTagValueWidth));
    }
    if (pairs < kTagValsPerRecord) {
        static uint8_t stale[sizeof(TagVal) * kTagValsPerRecord];
        std::memset(stale, 0xA5, sizeof stale);
        const TagVal &mark = slots[pairs];
        FUZZ_CHECK(mark.id[0] == 'F' && mark.id[1] == 'F');
        FUZZ_CHECK(std::memcmp(mark.id + 2, stale, sizeof(TagVal) - 2) == 0);
        const size_t after = kTagValsPerRecord - pairs - 1;
        FUZZ_CHECK(std::memcmp(&slots[pairs + 1], stale, after * sizeof(TagVal)) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    {
        std::unique_ptr<char[]> area(new char[kReplyAreaSize]);
        std::memset(area.get(), ' ', kReplyAreaSize);
        std::memcpy(area.get(), data, size < kReplyAreaSize ? size : kReplyAreaSize);
        ParseArea(area.get(), kReplyAreaSize);
    }
    if (size < kReplyAreaSize) {
        std::unique_ptr<char[]> exact(new char[size]);
        std::memcpy(exact.get(), data, size);
        ParseArea(exact.get(), size);
    }
    SplitOnItsOwn(data, size);
    return 0;
}
