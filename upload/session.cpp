/*
 * session.cpp - one upload, from connect to summary.
 *
 * RunUpload is the only place that knows the order of the steps. It reaches
 * the link, the reader, the digest, the heap, the data file and the screen
 * through the UploadOutside table alone, so a test can drive every path.
 *
 *   RunUpload      connect, run the exchanges, disconnect, show the summary
 *   ExchangeFile   reader, signing and both exchanges, while the link is open
 *   SendFile       the file buffer's whole life: allocate, read, send, release
 */
#include "upload/session.h"

#include <cstddef>
#include <cstdint>

#include "include/tarvex.h"
#include "upload/big5_texts.h"
#include "upload/number_text.h"
#include "upload/reply.h"
#include "upload/request.h"
#include "upload/trace_batch.h"

namespace tarvex {
namespace {

// The buffer holds the announced size plus this much slack.
constexpr int64_t kBufferSlack = 10;
constexpr uint32_t kMbOk = 0;

void ShowMessage(const UploadOutside &outside, const char *text, const char *caption) {
    outside.ShowMessage(outside.ctx, text, caption, kMbOk);
}

// Reads the file into the buffer and sends it. The reply area is blanked
// only once the file is in hand, so a failed read sends nothing.
int32_t ReadAndSend(const UploadOutside &outside, const char *pszFile, uint8_t *buffer,
                    size_t capacity, char reply[kReplyAreaSize], int32_t *exchangeOut) {
    if (pszFile == nullptr) {
        return UPLOAD_ERR_READ_FILE;
    }
    // st1 takes a 32-bit count, and a buffer of INT32_MAX + 10 could hold
    // more: the read is told the smaller of the two, so a file past either
    // is too long before any of it is read.
    const size_t readable =
        capacity < static_cast<size_t>(INT32_MAX) ? capacity : static_cast<size_t>(INT32_MAX);
    size_t length = 0;
    switch (outside.ReadWholeFile(outside.ctx, pszFile, buffer, readable, &length)) {
    case FileReadResult::kOk:
        break;
    case FileReadResult::kTooLong:
        return UPLOAD_ERR_FILE_TOO_LONG;
    case FileReadResult::kCannotRead:
    default:
        return UPLOAD_ERR_READ_FILE;
    }
    // A slot that claims more than it was given is not believed.
    if (length > readable) {
        return UPLOAD_ERR_FILE_TOO_LONG;
    }

    BlankReplyArea(reply);
    const uint8_t sent =
        outside.Exchange(outside.ctx, static_cast<int32_t>(length), buffer, reply, exchangeOut);
    return sent != 0 ? UPLOAD_OK : UPLOAD_ERR_SEND_FILE;
}

// The buffer is released on every way out, before the caller closes the link.
int32_t SendFile(const UploadOutside &outside, const char *pszFile, int32_t sizeValue,
                 char reply[kReplyAreaSize], int32_t *exchangeOut) {
    // In 64 bits, so "2147483647" cannot wrap. A negative size keeps what
    // the slack leaves ("-1": 9 bytes); from "-10" down nothing is left, and
    // that counts as a buffer that cannot be had.
    const int64_t capacity = static_cast<int64_t>(sizeValue) + kBufferSlack;
    void *buffer = nullptr;
    if (capacity > 0 && static_cast<uint64_t>(capacity) <= SIZE_MAX) {
        buffer = outside.Allocate(outside.ctx, static_cast<size_t>(capacity));
    }
    if (buffer == nullptr) {
        ShowMessage(outside, big5::kNoMemory, big5::kErrorMessageCaption);
        return UPLOAD_ERR_NO_MEMORY;
    }
    const int32_t code = ReadAndSend(outside, pszFile, static_cast<uint8_t *>(buffer),
                                     static_cast<size_t>(capacity), reply, exchangeOut);
    outside.Release(outside.ctx, buffer);
    return code;
}

// Everything between connect and disconnect. Returns the step's code; the
// caller closes the link whatever it is.
int32_t ExchangeFile(const UploadOutside &outside, const char *pszFile, const char *pszSize,
                     const char *pszCount, char reply[kReplyAreaSize]) {
    char hp[kHpRoom];
    char sd[kSdRoom];
    char dt[kDtRoom];
    if (!ReadHpIdentifier(outside, hp)) {
        return UPLOAD_ERR_READ_HP;
    }
    if (!ReadSdIdentifier(outside, sd)) {
        return UPLOAD_ERR_READ_SD;
    }
    if (!ReadReaderClock(outside, dt)) {
        return UPLOAD_ERR_READER_CLOCK;
    }

    // A missing text reads as an empty one: value 0.
    const char *countText = pszCount != nullptr ? pszCount : "";
    const char *sizeText = pszSize != nullptr ? pszSize : "";
    char rs[kNumberRoom];
    char sz[kNumberRoom];
    NormaliseNumberText(countText, rs);
    NormaliseNumberText(sizeText, sz);

    uint8_t digestInput[kDigestInputMax];
    const size_t digestLength = BuildDigestInput(hp, sd, dt, rs, sz, digestInput);
    uint8_t signature[kSignBlockSize];
    if (!SignDigest(outside, digestInput, digestLength, signature)) {
        return UPLOAD_ERR_SIGN;
    }

    uint8_t header[kUploadHeaderMax];
    const size_t headerLength = BuildUploadHeader(hp, sd, dt, rs, sz, signature, header);

    // Handed to st1 in both exchanges; its value is Lumbra's business.
    int32_t exchangeOut = 0;
    BlankReplyArea(reply);
    // The status of this exchange is not used: the reply decides.
    (void)outside.Exchange(outside.ctx, static_cast<int32_t>(headerLength), header, reply,
                           &exchangeOut);
    if (!ReplyAccepts(reply)) {
        return UPLOAD_ERR_NOT_ACCEPTED;
    }

    return SendFile(outside, pszFile, ParseDecimal32(sizeText), reply, &exchangeOut);
}

void ShowSummary(const UploadOutside &outside, char reply[kReplyAreaSize]) {
    // About 16 KB, and 7 KB for the trace; on the stack, as every working
    // area belongs to the call and the file buffer stays the only heap
    // allocation.
    ReplyRecord table[kRecordTableSize];
    size_t filled = 0;
    // The reply's trace lines go out together, once the reply is parsed
    // and before the box.
    char traceRoom[kReplyTraceMax + 1];
    TraceBatch trace(traceRoom, sizeof traceRoom, outside.Trace, outside.ctx);
    (void)ParseReply(reply, kReplyAreaSize, table,
                     outside.Trace != nullptr ? TraceBatch::Add : nullptr, &trace, &filled);
    trace.Flush();
    FormatUploadSummary(table, filled, reply, kReplyAreaSize);
    ShowMessage(outside, reply, big5::kUploadDoneCaption);
}

}  // namespace

int32_t RunUpload(const UploadOutside &outside, const char *pszFile, const char *pszSize,
                  const char *pszCount) {
    if (outside.ConnectDC(outside.ctx, kDataCentreAddress, kDataCentrePort) != 1) {
        ShowMessage(outside, big5::kConnectFailed, big5::kErrorCaption);
        return UPLOAD_ERR_CONNECT;
    }

    char reply[kReplyAreaSize];
    const int32_t code = ExchangeFile(outside, pszFile, pszSize, pszCount, reply);
    outside.DisconnectDC(outside.ctx);
    if (code != UPLOAD_OK) {
        return code;
    }

    // Past a delivered file nothing turns the call into a failure.
    ShowSummary(outside, reply);
    return UPLOAD_OK;
}

}  // namespace tarvex
