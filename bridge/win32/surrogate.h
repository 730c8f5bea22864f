/*
 * surrogate.h - kybridge32.exe's one call: the request read from standard
 * input, Tarvex.dll or Morbel.dll loaded from the program's own folder, the
 * call made, the answer written to the handle the request names.
 */
#ifndef KY_BRIDGE_SURROGATE_H
#define KY_BRIDGE_SURROGATE_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the call; onLoaded, when not NULL, sees the library after it is
 * loaded and before the call (a test host routes the boxes there). Returns
 * the process's exit status: 0 once an answer was written. */
int KyBridgeServe(void (*onLoaded)(HMODULE library));

#ifdef __cplusplus
}
#endif

#endif
