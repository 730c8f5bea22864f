/*
 * tarvex64.cpp - Tarvex64.dll: kyUploadData for 64-bit hosts, made by the
 * 32-bit Tarvex.dll inside kybridge32.exe. The result is the 32-bit call's,
 * unchanged; only the bridge's own failures have codes of their own.
 */
#include "bridge/outcome.h"
#include "bridge/win64/run_surrogate.h"
#include "include/tarvex.h"

extern "C" int32_t TARVEX_CALL kyUploadData(const char *pszFile, const char *pszSize,
                                            const char *pszCount) {
    kybridge::CallArgs args{kybridge::Call::kUpload, pszFile, pszSize, pszCount, 0};
    kybridge::Status status = kybridge::Status::kCalled;
    int32_t result = 0;
    const kybridge::Outcome outcome = kybridge::RunSurrogate(
        reinterpret_cast<const void *>(&kyUploadData), args, &status, &result);
    return kybridge::UploadResultOf(outcome, status, result);
}
