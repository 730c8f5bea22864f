/*
 * run_surrogate.h - one call through kybridge32.exe, for Tarvex64.dll and
 * Morbel64.dll.
 */
#ifndef KY_BRIDGE_RUN_SURROGATE_H
#define KY_BRIDGE_RUN_SURROGATE_H

#include <cstdint>

#include "bridge/protocol.h"

namespace kybridge {

struct CallArgs {
    Call call;
    const char *file, *size, *count;  // kUpload
    uint8_t port;                     // kProbe
};

enum class Outcome {
    kAnswered,    // *status and *result hold the surrogate's answer
    kNotStarted,  // no surrogate beside the DLL, or it could not be started
    kLost,        // it was started but ended without a sound answer
};

// Starts kybridge32.exe from the folder of the module that holds anchor,
// hands it the call and waits until it has ended. Blocks for as long as the
// call does (an upload's boxes wait for the user).
Outcome RunSurrogate(const void *anchor, const CallArgs &args, Status *status, int32_t *result);

}  // namespace kybridge

#endif
