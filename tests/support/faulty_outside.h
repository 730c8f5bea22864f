/*
 * faulty_outside.h - an UploadOutside around another one (the recording
 * fake, or the real binding) that makes chosen calls fail: "slot X fails on
 * its N-th call, with this value". A failed call does not reach the table
 * inside; every other call goes through unchanged.
 *
 * What a failure returns, by slot: kyConnectDC and the Reader slots return
 * the value; st1 returns it and writes nothing into the reply area; the
 * heap returns no block; the data file read returns the value as a
 * FileReadResult. The other slots cannot fail.
 *
 * It also logs every call the session made, failed or not, in order, so a
 * test sees the session's side of the conversation.
 */
#ifndef TESTS_SUPPORT_FAULTY_OUTSIDE_H
#define TESTS_SUPPORT_FAULTY_OUTSIDE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "upload/upload_outside.h"

namespace tarvex::support {

// Every slot of UploadOutside, once: its member, the short name a call log
// uses, and whether a call of it can be made to fail.
#define KY_UPLOAD_SLOTS(X)               \
    X(ConnectDC, "connect", true)        \
    X(Exchange, "st1", true)             \
    X(DisconnectDC, "disconnect", false) \
    X(ReaderReadHpId, "hp", true)        \
    X(ReaderReadSdId, "sd", true)        \
    X(ReaderReadClock, "clock", true)    \
    X(ReaderSignBlock, "sign", true)     \
    X(Sha1, "sha", false)                \
    X(ShowMessage, "box", false)         \
    X(Trace, "trace", false)             \
    X(Allocate, "alloc", true)           \
    X(Release, "release", false)         \
    X(ReadWholeFile, "read", true)

enum class Slot {
#define KY_SLOT_ENUMERATOR(member, name, canFail) k##member,
    KY_UPLOAD_SLOTS(KY_SLOT_ENUMERATOR)
#undef KY_SLOT_ENUMERATOR
};

// How many slots there are.
#define KY_SLOT_ONE(member, name, canFail) +1
inline constexpr int kSlotCount = 0 KY_UPLOAD_SLOTS(KY_SLOT_ONE);
#undef KY_SLOT_ONE

// The short name a call log uses.
const char *SlotName(Slot slot);

// Whether a call of the slot can be made to fail.
bool CanFail(Slot slot);

struct SlotFault {
    Slot slot = Slot::kConnectDC;
    int nth = 0;        // the slot's N-th call (from 1) fails; 0: nothing fails
    int64_t value = 0;  // what the failed call returns (see above)
};

class FaultyOutside {
public:
    explicit FaultyOutside(const UploadOutside &inner) : inner_(inner) {}
    FaultyOutside(const FaultyOutside &) = delete;
    FaultyOutside &operator=(const FaultyOutside &) = delete;

    // Adds a failure; a fault with nth 0 adds nothing.
    void Fail(const SlotFault &fault);

    UploadOutside Table();

    std::vector<std::string> calls;     // every call but Trace, by SlotName
    std::vector<size_t> allocRequests;  // the sizes asked of the heap
    std::vector<Slot> failable;         // the calls that could have failed, in order
    std::vector<SlotFault> fired;       // the failures that happened

    // The fault that fails the i-th entry (from 0) of a log of failable
    // calls: its slot, and which call of that slot it was.
    static SlotFault FaultAt(const std::vector<Slot> &failable, size_t i, int64_t value);

private:
    template <typename Fn>
    struct Forward;

    static FaultyOutside &Self(void *ctx) { return *static_cast<FaultyOutside *>(ctx); }
    // Logs the call and tells whether it fails; *value gets what it returns.
    bool Enter(Slot slot, int64_t *value = nullptr);

    UploadOutside inner_;
    std::vector<SlotFault> faults_;
    int counts_[kSlotCount] = {};
};

}  // namespace tarvex::support

#endif
