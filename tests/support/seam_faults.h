/*
 * seam_faults.h - what the fault wrappers of both seams share: the fault,
 * the plan of faults a wrapper follows, and the one log of the calls.
 *
 * A seam is a table of slots: the upload's outside table, the serial table.
 * Each seam lists its slots once, in its own header beside the struct, and
 * its enum, its names, its fake's table and its wrapper's table are all
 * made from that list (seam.h).
 *
 * A fault says "the N-th call of slot X fails, returning this value", once,
 * or from then on: that call and every later call of the slot fail, as a
 * link that goes down and stays down. The slot kAny counts the calls of
 * every slot that can fail.
 *
 * The wrapper is the one place a call is logged, failed or not; the fakes
 * keep only what each call was given.
 */
#ifndef TESTS_SUPPORT_SEAM_FAULTS_H
#define TESTS_SUPPORT_SEAM_FAULTS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/seam.h"

namespace ky::support {

enum class FaultMode {
    kOnce,        // only the N-th call fails
    kFromThenOn,  // the N-th call and every later one fail
};

template <typename SlotT>
struct Fault {
    SlotT slot{};
    int nth = 0;        // the call (from 1) that fails; 0 fails nothing
    int64_t value = 0;  // what the failed call returns; each seam says how
    FaultMode mode = FaultMode::kOnce;
};

// The faults a wrapper was given and the log of the calls that came. SlotT
// is the seam's enum: its slots from 0, then kAny, which is also their count.
template <typename SlotT>
class FaultPlan {
public:
    static constexpr int kSlots = static_cast<int>(SlotT::kAny);

    // Adds a fault; a fault with nth 0 adds nothing.
    void Fail(const Fault<SlotT> &fault) {
        if (fault.nth > 0) {
            faults_.push_back(fault);
        }
    }

    // Every call that came, failed or not, in order.
    const std::vector<SlotT> &Calls() const { return calls_; }
    // The calls that could have failed, in order.
    const std::vector<SlotT> &Failable() const { return failable_; }
    // The faults that happened, one entry per failed call.
    const std::vector<Fault<SlotT>> &Fired() const { return fired_; }

    size_t Count(SlotT slot) const {
        size_t n = 0;
        for (SlotT s : calls_) {
            n += s == slot ? 1 : 0;
        }
        return n;
    }

    // The fault that fails the i-th entry (from 0) of a log of failable
    // calls, by its slot and which call of that slot it was.
    static Fault<SlotT> FaultAt(const std::vector<SlotT> &failable, size_t i, int64_t value) {
        Fault<SlotT> fault{failable.at(i), 0, value};
        for (size_t k = 0; k <= i; ++k) {
            fault.nth += failable[k] == fault.slot ? 1 : 0;
        }
        return fault;
    }

protected:
    // Logs a call of `slot` and gives the fault that fails it, or nullptr.
    const Fault<SlotT> *LogCall(SlotT slot, bool canFail) {
        calls_.push_back(slot);
        if (!canFail) {
            return nullptr;
        }
        failable_.push_back(slot);
        const int ofSlot = ++counts_[static_cast<size_t>(slot)];
        const int ofAny = static_cast<int>(failable_.size());
        for (const Fault<SlotT> &f : faults_) {
            const int n = f.slot == SlotT::kAny ? ofAny : (f.slot == slot ? ofSlot : 0);
            if (n == f.nth || (f.mode == FaultMode::kFromThenOn && n > f.nth)) {
                fired_.push_back(f);
                return &f;
            }
        }
        return nullptr;
    }

private:
    std::vector<Fault<SlotT>> faults_;
    std::vector<SlotT> calls_;
    std::vector<SlotT> failable_;
    std::vector<Fault<SlotT>> fired_;
    int counts_[kSlots] = {};
};

}  // namespace ky::support

#endif
