/*
 * morbel64.cpp - Morbel64.dll: fnMorbel for 64-bit hosts, made by the
 * 32-bit Morbel.dll inside kybridge32.exe. The result is the 32-bit call's,
 * unchanged; only the bridge's own failures have codes of their own.
 */
#include "bridge/outcome.h"
#include "bridge/win64/run_surrogate.h"
#include "include/morbel.h"

extern "C" unsigned char MORBEL_CALL fnMorbel(const unsigned char *pPort) {
    // There is no port number to hand on, and nothing to start for it.
    if (pPort == nullptr) {
        return DETECT_ERR_PORT;
    }
    kybridge::CallArgs args{kybridge::Call::kProbe, nullptr, nullptr, nullptr, *pPort};
    kybridge::Status status = kybridge::Status::kCalled;
    int32_t result = 0;
    const kybridge::Outcome outcome =
        kybridge::RunSurrogate(reinterpret_cast<const void *>(&fnMorbel), args, &status, &result);
    return kybridge::ProbeResultOf(outcome, status, result);
}
