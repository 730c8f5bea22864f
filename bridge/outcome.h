/*
 * outcome.h - how a call through the surrogate ended, and what the 64-bit
 * DLLs return for it. Platform-free, so that the native tests check every
 * way a call can end.
 */
#ifndef KY_BRIDGE_OUTCOME_H
#define KY_BRIDGE_OUTCOME_H

#include <cstdint>

#include "bridge/protocol.h"

namespace kybridge {

enum class Outcome {
    kAnswered,    // the surrogate's answer: a status and a result
    kNotStarted,  // no call was made: no surrogate beside the DLL, none that
                  // would start, or one that is not a 32-bit program
    kLost,        // it was started but ended without a sound answer
};

// kyUploadData's code: the 32-bit call's result as it came, or the
// bridge's own UPLOAD_ERR_BRIDGE_START or UPLOAD_ERR_BRIDGE_LOST.
int32_t UploadResultOf(Outcome outcome, Status status, int32_t result);

// fnMorbel's byte: the 32-bit call's, or DETECT_ERR_BRIDGE_START or
// DETECT_ERR_BRIDGE_LOST. A result that is no byte cannot have come from
// fnMorbel, so the answer is lost.
uint8_t ProbeResultOf(Outcome outcome, Status status, int32_t result);

}  // namespace kybridge

#endif
