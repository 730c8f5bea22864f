/*
 * serial_faults.h - a serial table that fails chosen calls of another one.
 *
 * SerialFaults wraps a SerialCalls table, the recording fake
 * (serial_fake.h) or the system's own, and passes every call through except
 * those a fault names (seam_faults.h: "the N-th call of slot X fails", once
 * or from then on; with kAny, the N-th call of any slot). A failing BOOL
 * slot returns the fault's value (FALSE unless it says otherwise) and a
 * failing CreateFileA INVALID_HANDLE_VALUE. It logs the slot of every call
 * that came, failed or not, and counts the handles opened and closed
 * through it.
 *
 * A failing call does not reach the wrapped table, with two exceptions that
 * keep the port as a real failure leaves it: ReadFile runs (the device sees
 * the same pauses as with a real read) and then reports the fault, and
 * CloseHandle closes and then reports it.
 */
#ifndef TESTS_SUPPORT_SERIAL_FAULTS_H
#define TESTS_SUPPORT_SERIAL_FAULTS_H

#include "detect/serial_calls.h"
#include "tests/support/seam_faults.h"
#include "tests/support/serial_fake.h"

namespace ky::support {

using SerialFault = Fault<SerialSlot>;

class SerialFaults : public FaultPlan<SerialSlot> {
public:
    explicit SerialFaults(const SerialCalls &inner) : inner_(inner) {}
    SerialFaults(const SerialFaults &) = delete;
    SerialFaults &operator=(const SerialFaults &) = delete;

    SerialCalls Table() {
        SerialCalls t{};
        t.ctx = this;
#define MORBEL_WRAP_SLOT(member, name, canFail) \
    t.member =                                  \
        Forward<decltype(SerialCalls::member)>::Call<SerialSlot::k##member, &SerialCalls::member>;
        MORBEL_SERIAL_SLOTS(MORBEL_WRAP_SLOT)
#undef MORBEL_WRAP_SLOT
        return t;
    }

    int Opened() const { return opened_; }
    int Closed() const { return closed_; }

private:
    SerialCalls inner_;
    int opened_ = 0;
    int closed_ = 0;

    static SerialFaults &Self(void *ctx) { return *static_cast<SerialFaults *>(ctx); }

    // One slot's wrapper, whatever the slot's type: log the call, then fail
    // it or hand it to the wrapped table.
    template <typename Fn>
    struct Forward;
    template <typename R, typename... Args>
    struct Forward<R (*)(void *, Args...)> {
        template <SerialSlot kSlot, R (*SerialCalls::*kInner)(void *, Args...)>
        static R Call(void *ctx, Args... args) {
            SerialFaults &x = Self(ctx);
            const SerialFault *f = x.LogCall(kSlot, CanFail(kSlot));
            if constexpr (kSlot == SerialSlot::kCreateFileA) {
                if (f != nullptr) {
                    return INVALID_HANDLE_VALUE;
                }
                HANDLE h = (x.inner_.*kInner)(x.inner_.ctx, args...);
                x.opened_ += h != INVALID_HANDLE_VALUE ? 1 : 0;
                return h;
            } else if constexpr (kSlot == SerialSlot::kReadFile ||
                                 kSlot == SerialSlot::kCloseHandle) {
                x.closed_ += kSlot == SerialSlot::kCloseHandle ? 1 : 0;
                const BOOL result = (x.inner_.*kInner)(x.inner_.ctx, args...);
                return f != nullptr ? static_cast<BOOL>(f->value) : result;
            } else {
                return f != nullptr ? static_cast<BOOL>(f->value)
                                    : (x.inner_.*kInner)(x.inner_.ctx, args...);
            }
        }
    };
};

}  // namespace ky::support

#endif
