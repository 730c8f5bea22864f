/*
 * upload_faults.h - the upload seam's slot list, and an UploadOutside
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
#ifndef TESTS_SUPPORT_UPLOAD_FAULTS_H
#define TESTS_SUPPORT_UPLOAD_FAULTS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/seam_faults.h"
#include "upload/upload_outside.h"

namespace ky::support {

using tarvex::UploadOutside;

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
enum class UploadSlot {
#define KY_SLOT_ENUMERATOR(member, name, canFail) k##member,
    KY_UPLOAD_SLOTS(KY_SLOT_ENUMERATOR)
#undef KY_SLOT_ENUMERATOR
        kAny,
};

inline constexpr size_t kUploadSlotCount = static_cast<size_t>(UploadSlot::kAny);

// The list names every slot of the struct, in its order.
#define KY_SLOT_AT(member, name, canFail)                                                \
    static_assert(offsetof(UploadOutside, member) ==                                     \
                      sizeof(void *) * (1 + static_cast<size_t>(UploadSlot::k##member)), \
                  "KY_UPLOAD_SLOTS is out of the struct's order at " #member);
KY_UPLOAD_SLOTS(KY_SLOT_AT)
#undef KY_SLOT_AT
static_assert(sizeof(UploadOutside) == sizeof(void *) * (1 + kUploadSlotCount),
              "UploadOutside has a slot KY_UPLOAD_SLOTS leaves out");

// The short name a call log uses.
const char *SlotName(UploadSlot slot);

// Whether a call of the slot can be made to fail.
bool CanFail(UploadSlot slot);

using UploadFault = Fault<UploadSlot>;

class UploadFaults : public FaultPlan<UploadSlot> {
public:
    explicit UploadFaults(const UploadOutside &inner) : inner_(inner) {}
    UploadFaults(const UploadFaults &) = delete;
    UploadFaults &operator=(const UploadFaults &) = delete;

    UploadOutside Table();

    std::vector<size_t> allocRequests;  // the sizes asked of the heap, failed or not

private:
    template <typename Fn>
    struct Forward;

    static UploadFaults &Self(void *ctx) { return *static_cast<UploadFaults *>(ctx); }

    UploadOutside inner_;
};

}  // namespace ky::support

#endif
