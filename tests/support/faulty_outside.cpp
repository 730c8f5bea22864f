// faulty_outside.cpp - the failing wrapper's slots: log, fail or forward.
#include "tests/support/faulty_outside.h"

#include <type_traits>

namespace tarvex::support {

namespace {

struct SlotInfo {
    const char *name;
    bool canFail;
};

constexpr SlotInfo kSlotInfo[kSlotCount] = {
#define KY_SLOT_INFO(member, name, canFail) {name, canFail},
    KY_UPLOAD_SLOTS(KY_SLOT_INFO)
#undef KY_SLOT_INFO
};

const SlotInfo *InfoOf(Slot slot) {
    const int i = static_cast<int>(slot);
    return i >= 0 && i < kSlotCount ? &kSlotInfo[i] : nullptr;
}

}  // namespace

const char *SlotName(Slot slot) {
    const SlotInfo *info = InfoOf(slot);
    return info != nullptr ? info->name : "any";
}

bool CanFail(Slot slot) {
    const SlotInfo *info = InfoOf(slot);
    return info != nullptr && info->canFail;
}

// One slot's wrapper, whatever the slot's type: log the call, fail it, or
// hand it to the table inside. Trace is neither logged nor failed: the fake
// keeps the lines.
template <typename R, typename... Args>
struct FaultyOutside::Forward<R (*)(void *, Args...)> {
    template <Slot kSlot, R (*UploadOutside::*kInner)(void *, Args...)>
    static R Call(void *ctx, Args... args) {
        FaultyOutside &f = Self(ctx);
        if constexpr (kSlot == Slot::kAllocate) {
            f.allocRequests.push_back(args...);
        }
        const SlotFault *fault = kSlot == Slot::kTrace ? nullptr : f.Enter(kSlot, CanFail(kSlot));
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

UploadOutside FaultyOutside::Table() {
    UploadOutside t{};
    t.ctx = this;
#define KY_FORWARD(member, name, canFail) \
    t.member =                            \
        Forward<decltype(UploadOutside::member)>::Call<Slot::k##member, &UploadOutside::member>;
    KY_UPLOAD_SLOTS(KY_FORWARD)
#undef KY_FORWARD
    return t;
}

}  // namespace tarvex::support
