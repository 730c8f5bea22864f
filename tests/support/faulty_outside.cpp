// faulty_outside.cpp - the failing wrapper's slots: log, fail or forward.
#include "tests/support/faulty_outside.h"

#include <type_traits>

namespace tarvex::support {

const char *SlotName(Slot slot) {
    switch (slot) {
    case Slot::kConnectDC:
        return "connect";
    case Slot::kExchange:
        return "st1";
    case Slot::kDisconnectDC:
        return "disconnect";
    case Slot::kReaderReadHpId:
        return "hp";
    case Slot::kReaderReadSdId:
        return "sd";
    case Slot::kReaderReadClock:
        return "clock";
    case Slot::kReaderSignBlock:
        return "sign";
    case Slot::kSha1:
        return "sha";
    case Slot::kShowMessage:
        return "box";
    case Slot::kTrace:
        return "trace";
    case Slot::kAllocate:
        return "alloc";
    case Slot::kRelease:
        return "release";
    case Slot::kReadWholeFile:
        return "read";
    }
    return "?";
}

bool CanFail(Slot slot) {
    switch (slot) {
    case Slot::kConnectDC:
    case Slot::kExchange:
    case Slot::kReaderReadHpId:
    case Slot::kReaderReadSdId:
    case Slot::kReaderReadClock:
    case Slot::kReaderSignBlock:
    case Slot::kAllocate:
    case Slot::kReadWholeFile:
        return true;
    default:
        return false;
    }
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

// The wrapper of the slot `member` is, as the slot's own type.
#define KY_FORWARD(slot, member) \
    Forward<decltype(UploadOutside::member)>::Call<Slot::slot, &UploadOutside::member>

UploadOutside FaultyOutside::Table() {
    UploadOutside t{};
    t.ctx = this;
    t.ConnectDC = KY_FORWARD(kConnectDC, ConnectDC);
    t.Exchange = KY_FORWARD(kExchange, Exchange);
    t.DisconnectDC = KY_FORWARD(kDisconnectDC, DisconnectDC);
    t.ReaderReadHpId = KY_FORWARD(kReaderReadHpId, ReaderReadHpId);
    t.ReaderReadSdId = KY_FORWARD(kReaderReadSdId, ReaderReadSdId);
    t.ReaderReadClock = KY_FORWARD(kReaderReadClock, ReaderReadClock);
    t.ReaderSignBlock = KY_FORWARD(kReaderSignBlock, ReaderSignBlock);
    t.Sha1 = KY_FORWARD(kSha1, Sha1);
    t.ShowMessage = KY_FORWARD(kShowMessage, ShowMessage);
    t.Trace = KY_FORWARD(kTrace, Trace);
    t.Allocate = KY_FORWARD(kAllocate, Allocate);
    t.Release = KY_FORWARD(kRelease, Release);
    t.ReadWholeFile = KY_FORWARD(kReadWholeFile, ReadWholeFile);
    return t;
}

#undef KY_FORWARD

}  // namespace tarvex::support
