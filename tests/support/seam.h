/*
 * seam.h - what the tests' support knows of a seam, made once for both
 * seams from the slot list in the seam's own header:
 *
 *     KY_SEAM(UploadSlot, tarvex::UploadOutside, TARVEX_UPLOAD_SLOTS)
 *
 * declares the enum UploadSlot (k<member> for each slot, in the struct's
 * order, then kAny, which is also their count) and Seam<UploadSlot>: the
 * table's type, each slot's name and whether a call of it can fail, and the
 * tables a fake or a wrapper hands out (Direct, Forwarding). It stops the
 * build when the list drifts from the struct: a slot the list leaves out, or
 * one listed out of the struct's order.
 *
 * A slot list (upload/upload_outside.h, detect/serial_calls.h) gives each
 * slot as X(member, name, canFail).
 */
#ifndef TESTS_SUPPORT_SEAM_H
#define TESTS_SUPPORT_SEAM_H

#include <cstddef>
#include <string>
#include <vector>

namespace ky::support {

// Seam<SlotT>: what KY_SEAM declares for the seam whose enum is SlotT.
template <typename SlotT>
struct Seam;

#define KY_SEAM_ENUMERATOR(member, name, canFail) k##member,
#define KY_SEAM_NAME(member, name, canFail)       name,
#define KY_SEAM_CAN_FAIL(member, name, canFail)   canFail,
#define KY_SEAM_IN_ORDER(member, name, canFail)                                         \
    static_assert(offsetof(Table, member) ==                                            \
                      sizeof(void *) * (1 + static_cast<std::size_t>(Slot::k##member)), \
                  "the slot list is out of the struct's order at " #member);
#define KY_SEAM_DIRECT(member, name, canFail) t.member = &Fake::member;
#define KY_SEAM_FORWARD(member, name, canFail) \
    t.member = &Forwarder::template For<Slot::k##member, &Table::member>::Call;

// The enum and the Seam of one seam. The table's first member is its ctx,
// then one function pointer per slot.
#define KY_SEAM(SlotT, TableT, SLOTS)                                                  \
    enum class SlotT { SLOTS(KY_SEAM_ENUMERATOR) kAny };                               \
    template <>                                                                        \
    struct Seam<SlotT> {                                                               \
        using Slot = SlotT;                                                            \
        using Table = TableT;                                                          \
        static constexpr std::size_t kCount = static_cast<std::size_t>(SlotT::kAny);   \
        SLOTS(KY_SEAM_IN_ORDER)                                                        \
        static_assert(sizeof(Table) == sizeof(void *) * (1 + kCount),                  \
                      "the struct has a slot its slot list leaves out");               \
        static constexpr const char *kNames[kCount + 1] = {SLOTS(KY_SEAM_NAME) "any"}; \
        static constexpr bool kCanFail[kCount + 1] = {SLOTS(KY_SEAM_CAN_FAIL) false};  \
        /* Each slot set to the fake's static function of the member's name. */        \
        template <typename Fake>                                                       \
        static Table Direct(void *ctx) {                                               \
            Table t{};                                                                 \
            t.ctx = ctx;                                                               \
            SLOTS(KY_SEAM_DIRECT)                                                      \
            return t;                                                                  \
        }                                                                              \
        /* Each slot set to Forwarder::For<slot, member>::Call (Forwarding below). */  \
        template <typename Forwarder>                                                  \
        static Table Forwarding(void *ctx) {                                           \
            Table t{};                                                                 \
            t.ctx = ctx;                                                               \
            SLOTS(KY_SEAM_FORWARD)                                                     \
            return t;                                                                  \
        }                                                                              \
    };

// The short name a call log uses ("any" for kAny).
template <typename SlotT>
const char *SlotName(SlotT slot) {
    const auto i = static_cast<std::size_t>(slot);
    return i <= Seam<SlotT>::kCount ? Seam<SlotT>::kNames[i] : "?";
}

// Whether a call of the slot can be made to fail (never kAny itself).
template <typename SlotT>
bool CanFail(SlotT slot) {
    const auto i = static_cast<std::size_t>(slot);
    return i < Seam<SlotT>::kCount && Seam<SlotT>::kCanFail[i];
}

// A log of calls by the slots' names.
template <typename SlotT>
std::vector<std::string> Names(const std::vector<SlotT> &calls) {
    std::vector<std::string> names;
    names.reserve(calls.size());
    for (SlotT s : calls) {
        names.emplace_back(SlotName(s));
    }
    return names;
}

// A table whose every slot hands its call to Self::Forward<slot>(ctx,
// member, args...), whatever the slot's type: the one shape a wrapper
// writes, however many slots and signatures the seam has.
//     Seam<SlotT>::Forwarding<Forwarding<Self, SlotT>>(self)
template <typename Self, typename SlotT>
struct Forwarding {
    using Table = typename Seam<SlotT>::Table;

    template <SlotT kSlot, typename Member, Member kMember>
    struct Bound;
    template <SlotT kSlot, typename R, typename... Args, R (*Table::*kMember)(void *, Args...)>
    struct Bound<kSlot, R (*Table::*)(void *, Args...), kMember> {
        static R Call(void *ctx, Args... args) {
            return Self::template Forward<kSlot>(ctx, kMember, args...);
        }
    };
    template <SlotT kSlot, auto kMember>
    struct For : Bound<kSlot, decltype(kMember), kMember> {};
};

}  // namespace ky::support

#endif
