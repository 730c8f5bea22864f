/*
 * serial_faults.h - a serial table that fails chosen calls of another one.
 *
 * The serial seam's slots as an enum, SerialSlot (from MORBEL_SERIAL_SLOTS,
 * detect/serial_calls.h), and SerialFaults, which wraps a SerialCalls
 * table, the recording fake (serial_fake.h) or the system's own, and passes
 * every call through except those a fault names (seam_faults.h: "the N-th
 * call of slot X fails", once or from then on; with kAny, the N-th call of
 * any slot). A failing BOOL slot returns the fault's value (FALSE unless it
 * says otherwise) and a failing CreateFileA INVALID_HANDLE_VALUE. It logs
 * the slot of every call that came, failed or not, and counts the handles
 * opened and closed through it.
 *
 * A failing call does not reach the wrapped table, with two exceptions that
 * keep the port as a real failure leaves it: ReadFile runs (the device sees
 * the same pauses as with a real read) and then reports the fault, and
 * CloseHandle closes and then reports it.
 */
#ifndef TESTS_SUPPORT_SERIAL_FAULTS_H
#define TESTS_SUPPORT_SERIAL_FAULTS_H

#include "detect/serial_calls.h"
#include "tests/support/seam.h"
#include "tests/support/seam_faults.h"

namespace ky::support {

using morbel::SerialCalls;

// SerialSlot::k<member> for every slot of SerialCalls, then kAny.
KY_SEAM(SerialSlot, SerialCalls, MORBEL_SERIAL_SLOTS)

using SerialFault = Fault<SerialSlot>;

class SerialFaults : public FaultPlan<SerialSlot> {
public:
    explicit SerialFaults(const SerialCalls &inner) : inner_(inner) {}
    SerialFaults(const SerialFaults &) = delete;
    SerialFaults &operator=(const SerialFaults &) = delete;

    SerialCalls Table() {
        return Seam<SerialSlot>::Forwarding<Forwarding<SerialFaults, SerialSlot>>(this);
    }

    int Opened() const { return opened_; }
    int Closed() const { return closed_; }

private:
    friend struct Forwarding<SerialFaults, SerialSlot>;

    // One call: log it, then fail it or hand it to the wrapped table.
    template <SerialSlot kSlot, typename R, typename... Args>
    static R Forward(void *ctx, R (*SerialCalls::*inner)(void *, Args...), Args... args) {
        SerialFaults &x = *static_cast<SerialFaults *>(ctx);
        const SerialFault *f = x.LogCall(kSlot, CanFail(kSlot));
        if constexpr (kSlot == SerialSlot::kCreateFileA) {
            if (f != nullptr) {
                return INVALID_HANDLE_VALUE;
            }
            HANDLE h = (x.inner_.*inner)(x.inner_.ctx, args...);
            x.opened_ += h != INVALID_HANDLE_VALUE ? 1 : 0;
            return h;
        } else if constexpr (kSlot == SerialSlot::kReadFile || kSlot == SerialSlot::kCloseHandle) {
            x.closed_ += kSlot == SerialSlot::kCloseHandle ? 1 : 0;
            const BOOL result = (x.inner_.*inner)(x.inner_.ctx, args...);
            return f != nullptr ? static_cast<BOOL>(f->value) : result;
        } else {
            return f != nullptr ? static_cast<BOOL>(f->value)
                                : (x.inner_.*inner)(x.inner_.ctx, args...);
        }
    }

    SerialCalls inner_;
    int opened_ = 0;
    int closed_ = 0;
};

}  // namespace ky::support

#endif
