/*
 * run_surrogate.h - one call through kybridge32.exe, for Tarvex64.dll and
 * Morbel64.dll.
 */
#ifndef KY_BRIDGE_RUN_SURROGATE_H
#define KY_BRIDGE_RUN_SURROGATE_H

#include <cstdint>

#include "bridge/outcome.h"
#include "bridge/protocol.h"

namespace kybridge {

struct CallArgs {
    Call call;
    const char *file, *size, *count;  // kUpload
    uint8_t port;                     // kProbe
};

// Starts kybridge32.exe from the folder of the module that holds anchor,
// hands it the call and waits until it has ended, handling the calling
// thread's messages meanwhile if it has a message queue (wait.h). Blocks
// for as long as the call does (an upload's boxes wait for the user).
Outcome RunSurrogate(const void *anchor, const CallArgs &args, Status *status, int32_t *result);

}  // namespace kybridge

#endif
