// faulty_outside.cpp - the failing wrapper's slots: log, fail or forward.
#include "tests/support/faulty_outside.h"

namespace tarvex::support {

const char *SlotName(Slot slot) {
    switch (slot) {
    case Slot::kConnectDC: return "connect";
    case Slot::kExchange: return "st1";
    case Slot::kDisconnectDC: return "disconnect";
    case Slot::kReaderReadHpId: return "hp";
    case Slot::kReaderReadSdId: return "sd";
    case Slot::kReaderReadClock: return "clock";
    case Slot::kReaderSignBlock: return "sign";
    case Slot::kSha1: return "sha";
    case Slot::kShowMessage: return "box";
    case Slot::kTrace: return "trace";
    case Slot::kAllocate: return "alloc";
    case Slot::kRelease: return "release";
    case Slot::kReadWholeFile: return "read";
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

template <Slot kSlot, FaultyOutside::IdSlot UploadOutside::*kInner>
uint32_t FaultyOutside::ForwardId(void *ctx, int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5,
                                  int32_t *length, int32_t a7, uint8_t *out) {
    FaultyOutside &f = Self(ctx);
    int64_t v = 0;
    if (f.Enter(kSlot, &v)) return static_cast<uint32_t>(v);
    return (f.inner_.*kInner)(f.inner_.ctx, a1, a2, a3, a4, a5, length, a7, out);
}

UploadOutside FaultyOutside::Table() {
    UploadOutside t{};
    t.ctx = this;
    t.ConnectDC = [](void *ctx, const char *address, const char *port) -> int32_t {
        FaultyOutside &f = Self(ctx);
        int64_t v = 0;
        if (f.Enter(Slot::kConnectDC, &v)) return static_cast<int32_t>(v);
        return f.inner_.ConnectDC(f.inner_.ctx, address, port);
    };
    t.Exchange = [](void *ctx, int32_t count, const void *bytes, char *reply, int32_t *out) -> uint8_t {
        FaultyOutside &f = Self(ctx);
        int64_t v = 0;
        if (f.Enter(Slot::kExchange, &v)) return static_cast<uint8_t>(v);
        return f.inner_.Exchange(f.inner_.ctx, count, bytes, reply, out);
    };
    t.DisconnectDC = [](void *ctx) {
        FaultyOutside &f = Self(ctx);
        f.Enter(Slot::kDisconnectDC);
        f.inner_.DisconnectDC(f.inner_.ctx);
    };
    t.ReaderReadHpId = ForwardId<Slot::kReaderReadHpId, &UploadOutside::ReaderReadHpId>;
    t.ReaderReadSdId = ForwardId<Slot::kReaderReadSdId, &UploadOutside::ReaderReadSdId>;
    t.ReaderReadClock = [](void *ctx, int32_t a1, uint8_t *clock) -> uint32_t {
        FaultyOutside &f = Self(ctx);
        int64_t v = 0;
        if (f.Enter(Slot::kReaderReadClock, &v)) return static_cast<uint32_t>(v);
        return f.inner_.ReaderReadClock(f.inner_.ctx, a1, clock);
    };
    t.ReaderSignBlock = [](void *ctx, int32_t a1, int32_t *length, uint8_t *block) -> uint32_t {
        FaultyOutside &f = Self(ctx);
        int64_t v = 0;
        if (f.Enter(Slot::kReaderSignBlock, &v)) return static_cast<uint32_t>(v);
        return f.inner_.ReaderSignBlock(f.inner_.ctx, a1, length, block);
    };
    t.Sha1 = [](void *ctx, int32_t count, const uint8_t *bytes, uint8_t *digest) {
        FaultyOutside &f = Self(ctx);
        f.Enter(Slot::kSha1);
        f.inner_.Sha1(f.inner_.ctx, count, bytes, digest);
    };
    t.ShowMessage = [](void *ctx, const char *text, const char *caption, uint32_t flags) {
        FaultyOutside &f = Self(ctx);
        f.Enter(Slot::kShowMessage);
        f.inner_.ShowMessage(f.inner_.ctx, text, caption, flags);
    };
    t.Trace = [](void *ctx, const char *line) {
        FaultyOutside &f = Self(ctx);
        f.Enter(Slot::kTrace);
        f.inner_.Trace(f.inner_.ctx, line);
    };
    t.Allocate = [](void *ctx, size_t bytes) -> void * {
        FaultyOutside &f = Self(ctx);
        f.allocRequests.push_back(bytes);
        if (f.Enter(Slot::kAllocate)) return nullptr;
        return f.inner_.Allocate(f.inner_.ctx, bytes);
    };
    t.Release = [](void *ctx, void *block) {
        FaultyOutside &f = Self(ctx);
        f.Enter(Slot::kRelease);
        f.inner_.Release(f.inner_.ctx, block);
    };
    t.ReadWholeFile = [](void *ctx, const char *path, uint8_t *buffer, size_t capacity,
                         size_t *length) -> FileReadResult {
        FaultyOutside &f = Self(ctx);
        int64_t v = 0;
        if (f.Enter(Slot::kReadWholeFile, &v)) return static_cast<FileReadResult>(v);
        return f.inner_.ReadWholeFile(f.inner_.ctx, path, buffer, capacity, length);
    };
    return t;
}

}  // namespace tarvex::support
