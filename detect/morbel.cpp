/*
 * morbel.cpp - the library's one export: fnMorbel over this platform's
 * serial calls. The DLL gets no MFC frame: the probe needs nothing of it, so
 * there is no application object and no module-state switch.
 */
#include "include/morbel.h"

#include "detect/probe.h"
#include "detect/serial_calls.h"

extern "C" unsigned char MORBEL_CALL fnMorbel(const unsigned char *pPort) {
  return ProbePort(pPort, SystemSerialCalls());
}
