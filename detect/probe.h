/*
 * probe.h - the port probe behind fnMorbel, over a table of serial calls.
 */
#ifndef MORBEL_PROBE_H
#define MORBEL_PROBE_H

#include "detect/serial_calls.h"

namespace morbel {

// Probes the port whose number (1..16) *pPort holds through `calls`: probe A
// at 9600 8E1, then, unless exactly 9 bytes answered, probe B at 38400 8N1.
// *pPort is read once and never written. Returns one DETECT_ code of
// include/morbel.h. A null pointer or a number outside 1..16 gives
// DETECT_ERR_PORT without opening anything; every handle opened is closed
// before the call returns.
unsigned char ProbePort(const unsigned char *pPort, const SerialCalls &calls);

}  // namespace morbel

#endif
