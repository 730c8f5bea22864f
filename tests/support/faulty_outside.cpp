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
    return info != nullptr ? info->name : "?";
}

bool CanFail(Slot slot) {
    const SlotInfo *info = InfoOf(slot);
    return info != nullptr && info->canFail;
}

void FaultyOutside::Fail(const SlotFault &fault) {
    if (fault.nth > 0) {
        faults_.push_back(fault);
    }
}

bool FaultyOutside::Enter(Slot slot, int64_t *value) {
    if (slot != Slot::kTrace) {
        calls.push_back(SlotName(slot));
    }
    if (!CanFail(slot)) {
        return false;
    }
    failable.push_back(slot);
    const int nth = ++counts_[static_cast<int>(slot)];
    for (const SlotFault &f : faults_) {
        if (f.slot == slot && f.nth == nth) {
            fired.push_back(f);
            if (value != nullptr) {
                *value = f.value;
            }
            return true;
        }
    }
    return false;
}

SlotFault FaultyOutside::FaultAt(const std::vector<Slot> &failable, size_t i, int64_t value) {
    SlotFault fault{failable.at(i), 0, value};
    for (size_t k = 0; k <= i; ++k) {
        fault.nth += failable[k] == fault.slot ? 1 : 0;
    }
    return fault;
}

// One slot's wrapper, whatever the slot's type: log the call, fail it, or
// hand it to the table inside.
template <typename R, typename... Args>
struct FaultyOutside::Forward<R (*)(void *, Args...)> {
    template <Slot kSlot, R (*UploadOutside::*kInner)(void *, Args...)>
    static R Call(void *ctx, Args... args) {
        FaultyOutside &f = Self(ctx);
        if constexpr (kSlot == Slot::kAllocate) {
            f.allocRequests.push_back(args...);
        }
        int64_t v = 0;
        if (f.Enter(kSlot, &v)) {
            if constexpr (std::is_pointer_v<R>) {
                return nullptr;
            } else if constexpr (!std::is_void_v<R>) {
                return static_cast<R>(v);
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
