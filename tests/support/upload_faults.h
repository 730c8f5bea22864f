/*
 * upload_faults.h - the upload seam's slots as an enum, and an
 * UploadOutside around another one (the recording fake, or the real
 * binding) that makes chosen calls fail (seam_faults.h: once, or from then
 * on). A failed call does not reach the table inside; every other call goes
 * through unchanged.
 *
 * What a failure returns, by slot: kyConnectDC and the Reader slots return
 * the value; st1 returns it and writes nothing into the reply area; the
 * heap returns no block; the data file read returns the value as a
 * FileReadResult. The other slots cannot fail (TARVEX_UPLOAD_SLOTS).
 *
 * It logs every call the session made but Trace, failed or not, in order:
 * the session's side of the conversation, and the only log of it.
 */
#ifndef TESTS_SUPPORT_UPLOAD_FAULTS_H
#define TESTS_SUPPORT_UPLOAD_FAULTS_H

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "tests/support/seam.h"
#include "tests/support/seam_faults.h"
#include "upload/upload_outside.h"

namespace ky::support {

using tarvex::UploadOutside;

// UploadSlot::k<member> for every slot of UploadOutside, then kAny.
KY_SEAM(UploadSlot, UploadOutside, TARVEX_UPLOAD_SLOTS)

using UploadFault = Fault<UploadSlot>;

class UploadFaults : public FaultPlan<UploadSlot> {
public:
    explicit UploadFaults(const UploadOutside &inner) : inner_(inner) {}
    UploadFaults(const UploadFaults &) = delete;
    UploadFaults &operator=(const UploadFaults &) = delete;

    UploadOutside Table() {
        return Seam<UploadSlot>::Forwarding<Forwarding<UploadFaults, UploadSlot>>(this);
    }

    std::vector<size_t> allocRequests;  // the sizes asked of the heap, failed or not

private:
    friend struct Forwarding<UploadFaults, UploadSlot>;

    // One call: log it, fail it, or hand it to the table inside. Trace is
    // neither logged nor failed: the fake keeps the lines.
    template <UploadSlot kSlot, typename R, typename... Args>
    static R Forward(void *ctx, R (*UploadOutside::*inner)(void *, Args...), Args... args) {
        UploadFaults &f = *static_cast<UploadFaults *>(ctx);
        if constexpr (kSlot == UploadSlot::kAllocate) {
            f.allocRequests.push_back(args...);
        }
        const UploadFault *fault =
            kSlot == UploadSlot::kTrace ? nullptr : f.LogCall(kSlot, CanFail(kSlot));
        if (fault != nullptr) {
            if constexpr (std::is_pointer_v<R>) {
                return nullptr;
            } else if constexpr (!std::is_void_v<R>) {
                return static_cast<R>(fault->value);
            }
        }
        return (f.inner_.*inner)(f.inner_.ctx, args...);
    }

    UploadOutside inner_;
};

}  // namespace ky::support

#endif
