/*
 * outcome.cpp - the 64-bit DLLs' codes for each way a bridged call ends.
 */
#include "bridge/outcome.h"

#include "include/morbel.h"
#include "include/tarvex.h"

namespace kybridge {

namespace {

// The most fnMorbel's one byte can hold.
constexpr int32_t kByteMax = 0xFF;

}  // namespace

int32_t UploadResultOf(Outcome outcome, Status status, int32_t result) {
    switch (outcome) {
    case Outcome::kAnswered:
        return status == Status::kCalled ? result : UPLOAD_ERR_BRIDGE_START;
    case Outcome::kNotStarted:
        return UPLOAD_ERR_BRIDGE_START;
    case Outcome::kLost:
        break;
    }
    return UPLOAD_ERR_BRIDGE_LOST;
}

uint8_t ProbeResultOf(Outcome outcome, Status status, int32_t result) {
    switch (outcome) {
    case Outcome::kAnswered:
        if (status != Status::kCalled) {
            return DETECT_ERR_BRIDGE_START;
        }
        if (result < 0 || result > kByteMax) {
            return DETECT_ERR_BRIDGE_LOST;
        }
        return static_cast<uint8_t>(result);
    case Outcome::kNotStarted:
        return DETECT_ERR_BRIDGE_START;
    case Outcome::kLost:
        break;
    }
    return DETECT_ERR_BRIDGE_LOST;
}

}  // namespace kybridge
