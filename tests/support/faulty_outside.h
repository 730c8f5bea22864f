/*
 * faulty_outside.h - the upload seam's slot list, and an UploadOutside
 * around another one (the recording fake, or the real binding) that makes
 * chosen calls fail (seam_faults.h: once, or from then on). A failed call
 * does not reach the table inside; every other call goes through unchanged.
 *
 * What a failure returns, by slot: kyConnectDC and the Reader slots return
 * the value; st1 returns it and writes nothing into the reply area; the
 * heap returns no block; the data file read returns the value as a
 * FileReadResult. The other slots cannot fail.
 *
 * It logs every call the session made but Trace, failed or not, in order:
 * the session's side of the conversation, and the only log of it.
 */
#ifndef TESTS_SUPPORT_FAULTY_OUTSIDE_H
#define TESTS_SUPPORT_FAULTY_OUTSIDE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/seam_faults.h"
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

// kAny: every call that can fail counts (seam_faults.h).
enum class Slot {
#define KY_SLOT_ENUMERATOR(member, name, canFail) k##member,
    KY_UPLOAD_SLOTS(KY_SLOT_ENUMERATOR)
#undef KY_SLOT_ENUMERATOR
        kAny,
};

// How many slots there are.
#define KY_SLOT_ONE(member, name, canFail) +1
inline constexpr int kSlotCount = 0 KY_UPLOAD_SLOTS(KY_SLOT_ONE);
#undef KY_SLOT_ONE

// The list names every slot of the struct, in its order.
#define KY_SLOT_AT(member, name, canFail)                                          \
    static_assert(offsetof(UploadOutside, member) ==                               \
                      sizeof(void *) * (1 + static_cast<size_t>(Slot::k##member)), \
                  "KY_UPLOAD_SLOTS is out of the struct's order at " #member);
KY_UPLOAD_SLOTS(KY_SLOT_AT)
#undef KY_SLOT_AT
static_assert(sizeof(UploadOutside) == sizeof(void *) * (1 + kSlotCount),
              "UploadOutside has a slot KY_UPLOAD_SLOTS leaves out");

// The short name a call log uses.
const char *SlotName(Slot slot);

// Whether a call of the slot can be made to fail.
bool CanFail(Slot slot);

using SlotFault = ky::support::Fault<Slot>;

class FaultyOutside : public ky::support::FaultPlan<Slot> {
public:
    explicit FaultyOutside(const UploadOutside &inner) : inner_(inner) {}
    FaultyOutside(const FaultyOutside &) = delete;
    FaultyOutside &operator=(const FaultyOutside &) = delete;

    UploadOutside Table();

    std::vector<size_t> allocRequests;  // the sizes asked of the heap, failed or not

private:
    template <typename Fn>
    struct Forward;

    static FaultyOutside &Self(void *ctx) { return *static_cast<FaultyOutside *>(ctx); }

    UploadOutside inner_;
};

}  // namespace tarvex::support

#endif
