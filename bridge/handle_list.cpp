/*
 * handle_list.cpp - the handles that may be listed for the surrogate.
 */
#include "bridge/handle_list.h"

namespace kybridge {

namespace {

// The low two bits that mark a console pseudo-handle of Windows 7.
constexpr uint64_t kPseudoHandleBits = 0x3;
// INVALID_HANDLE_VALUE, (HANDLE)-1, at either width.
constexpr uint64_t kInvalid64 = ~uint64_t{0};
constexpr uint64_t kInvalid32 = 0xFFFFFFFFu;

bool Listable(const HandleToInherit &h) {
    if (h.value == 0 || h.value == kInvalid64 || h.value == kInvalid32) {
        return false;
    }
    return (h.value & kPseudoHandleBits) != kPseudoHandleBits || !h.characterDevice;
}

}  // namespace

size_t ListableHandles(const HandleToInherit *handles, size_t n, uint64_t *out) {
    size_t listed = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!Listable(handles[i])) {
            continue;
        }
        // Each handle once, whichever standard handles share it.
        bool seen = false;
        for (size_t k = 0; k < listed && !seen; ++k) {
            seen = out[k] == handles[i].value;
        }
        if (!seen) {
            out[listed++] = handles[i].value;
        }
    }
    return listed;
}

}  // namespace kybridge
