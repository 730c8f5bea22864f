/*
 * morbel.h - public interface of Morbel.dll, the reader detection library.
 *
 * fnMorbel probes one serial port, COM1 to COM16, for a reader of kind 1
 * (probe A at 9600 8E1) or kind 2 (probe B at 38400 8N1). It shows nothing
 * and keeps no state. The calling thread is blocked while the probes wait:
 * each read waits 500 ms plus 10 ms per byte expected (0.59 s for probe A's
 * answer, 0.63 s for probe B's), cut short 50 ms after the last byte. So a
 * kind 1 reader answers at once, a short answer takes about 0.2 s, a kind 2
 * reader about 0.6 s (probe A waits first) and a port where nothing answers
 * about 1.2 s. Only where writes time out as well (CTS held low on real
 * hardware) does a call take up to about 2.4 s. Calls for different ports
 * may run on different threads at once; a port already open elsewhere gives
 * DETECT_ERR_PORT.
 *
 * Morbel.dll exports fnMorbel at ordinal 1 under its plain name, stdcall.
 * The native libMorbel.so (tests and tools) maps COMn to /dev/ttyS(n-1), or
 * to the device named by the environment variable MORBEL_COM<n>.
 */
#ifndef MORBEL_H
#define MORBEL_H

#include "ky_version.h"

/* The standard Windows calling convention, WINAPI: the callee removes the
 * argument. Spelt out so that this header needs no windows.h. */
#if defined(_WIN32)
#define MORBEL_CALL __stdcall
#else
#define MORBEL_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results of fnMorbel: one byte. The port is closed again in every case. */
#define DETECT_NO_READER    0x00 /* port set up, both probes sent, no fitting answer */
#define DETECT_READER_KIND1 0x01 /* a kind 1 reader answered probe A */
#define DETECT_READER_KIND2 0x02 /* a kind 2 reader answered probe B */
#define DETECT_ERR_WRITE    0xFD /* writing a probe frame failed */
#define DETECT_ERR_SETUP    0xFE /* line settings, time-outs or purge failed on the open port */
#define DETECT_ERR_PORT     0xFF /* port number not 1..16, NULL pointer, or the port will not open */

/* Only from Morbel64.dll, the DLL for 64-bit hosts, which probes through
 * the 32-bit kybridge32.exe beside it; every other byte it returns is
 * Morbel.dll's own, unchanged. START: no probe was made (kybridge32.exe is
 * missing beside Morbel64.dll, could not be started or is not a 32-bit
 * program, or Morbel.dll could not be loaded beside it). LOST:
 * kybridge32.exe ended without an answer (killed or crashed), or answered
 * more than one or a result that is no byte. */
#define DETECT_ERR_BRIDGE_START 0xFB
#define DETECT_ERR_BRIDGE_LOST  0xFC

/*
 * fnMorbel (ordinal 1, stdcall): probe the port whose number *pPort holds.
 * The byte is read once and never written. Returns one DETECT_ code; a port
 * number outside 1..16 or a NULL pointer gives DETECT_ERR_PORT without
 * opening anything. Shows nothing to the user, writes no file and keeps
 * nothing from one call to the next; the port's line settings are left as
 * the last probe set them.
 */
unsigned char MORBEL_CALL fnMorbel(const unsigned char *pPort);

/* For LoadLibrary / GetProcAddress: the plain name or this ordinal, which
 * never changes. GetProcAddress(h, MAKEINTRESOURCEA(1)) == fnMorbel. */
#define MORBEL_ORDINAL_FNMORBEL 1
typedef unsigned char(MORBEL_CALL *PFN_fnMorbel)(const unsigned char *pPort);

#ifdef __cplusplus
}
#endif

#endif /* MORBEL_H */
