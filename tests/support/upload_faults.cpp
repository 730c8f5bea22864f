// upload_faults.cpp - the failing wrapper's slots: log, fail or forward.
#include "tests/support/upload_faults.h"

#include <type_traits>

namespace ky::support {

using namespace tarvex;  // the seam this support stands in for

namespace {

struct SlotInfo {
    const char *name;
    bool canFail;
};

constexpr SlotInfo kSlotInfo[kUploadSlotCount] = {
#define KY_SLOT_INFO(member, name, canFail) {name, canFail},
    KY_UPLOAD_SLOTS(KY_SLOT_INFO)
#undef KY_SLOT_INFO
};

const SlotInfo *InfoOf(UploadSlot slot) {
    const auto i = static_cast<size_t>(slot);
    return i < kUploadSlotCount ? &kSlotInfo[i] : nullptr;
}

}  // namespace

const char *SlotName(UploadSlot slot) {
    const SlotInfo *info = InfoOf(slot);
    return info != nullptr ? info->name : "any";
}

bool CanFail(UploadSlot slot) {
    const SlotInfo *info = InfoOf(slot);
    return info != nullptr && info->canFail;
}

// One slot's wrapper, whatever the slot's type: log the call, fail it, or
// hand it to the table inside. Trace is neither logged nor failed: the fake
// keeps the lines.
template <typename R, typename... Args>
struct UploadFaults::Forward<R (*)(void *, Args...)> {
    template <UploadSlot kSlot, R (*UploadOutside::*kInner)(void *, Args...)>
    static R Call(void *ctx, Args... args) {
        UploadFaults &f = Self(ctx);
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
        return (f.inner_.*kInner)(f.inner_.ctx, args...);
    }
};

UploadOutside UploadFaults::Table() {
    UploadOutside t{};
    t.ctx = this;
#define KY_FORWARD(member, name, canFail)                                            \
    t.member = Forward<decltype(UploadOutside::member)>::Call<UploadSlot::k##member, \
                                                              &UploadOutside::member>;
    KY_UPLOAD_SLOTS(KY_FORWARD)
#undef KY_FORWARD
    return t;
}

}  // namespace ky::support
