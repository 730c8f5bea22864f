/*
 * fuzz_bridge - the bridge's request and answer as the surrogate and the
 * 64-bit DLLs read them: any bytes at all.
 *
 * Invariants: a request that decodes lies within the input, each of its
 * texts is zero-terminated inside it, and written again it gives the same
 * bytes; a decoded request is also found whole in every longer input and
 * incomplete in no shorter one that still decodes. An answer decodes only
 * at its exact size, and written again gives the same bytes.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bridge/protocol.h"

namespace {

void Require(bool ok) {
    if (!ok) {
        abort();
    }
}

void CheckText(const kybridge::Text &t, const uint8_t *data, size_t size) {
    if (t.bytes == nullptr) {
        return;
    }
    const auto *p = reinterpret_cast<const uint8_t *>(t.bytes);
    Require(p >= data && p + t.length < data + size);
    Require(t.bytes[t.length] == '\0' && strlen(t.bytes) == t.length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kybridge::Request r{};
    size_t used = 0;
    if (kybridge::DecodeRequest(data, size, &r, &used) == kybridge::Parse::kOk) {
        Require(used > 0 && used <= size);
        std::vector<uint8_t> again(kybridge::kMaxRequest);
        size_t n = 0;
        if (r.call == kybridge::Call::kUpload) {
            CheckText(r.file, data, size);
            CheckText(r.size, data, size);
            CheckText(r.count, data, size);
            n = kybridge::EncodeUploadRequest(r.answerHandle, r.file.bytes, r.size.bytes,
                                              r.count.bytes, again.data(), again.size());
        } else {
            n = kybridge::EncodeProbeRequest(r.answerHandle, r.port, again.data(), again.size());
        }
        Require(n == used && memcmp(again.data(), data, used) == 0);
        // One byte short is never whole.
        kybridge::Request shorter{};
        size_t shorterUsed = 0;
        Require(kybridge::DecodeRequest(data, used - 1, &shorter, &shorterUsed) ==
                kybridge::Parse::kIncomplete);
    }

    kybridge::Status status{};
    int32_t result = 0;
    for (kybridge::Call call : {kybridge::Call::kUpload, kybridge::Call::kProbe}) {
        if (kybridge::DecodeAnswer(data, size, call, &status, &result)) {
            Require(size == kybridge::kAnswerSize);
            uint8_t again[kybridge::kAnswerSize];
            kybridge::EncodeAnswer(call, status, result, again);
            Require(memcmp(again, data, size) == 0);
        }
    }
    return 0;
}
