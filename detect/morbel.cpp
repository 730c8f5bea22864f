/*
 * morbel.cpp - the library's one export: fnMorbel over this platform's
 * serial calls. It keeps nothing between calls: each call opens the port,
 * probes it and closes it again.
 */
#include "include/morbel.h"

#include "detect/probe.h"
#include "detect/serial_calls.h"

extern "C" unsigned char MORBEL_CALL fnMorbel(const unsigned char *pPort) {
    return morbel::ProbePort(pPort, morbel::SystemSerialCalls());
}
