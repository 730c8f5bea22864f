/*
 * lumbra.h - the data-centre link library, as Tarvex binds it (by name).
 * All functions: the caller removes the arguments (cdecl).
 *
 * The link is held inside Lumbra between kyConnectDC and kyDisconnectDC and
 * is named by no handle, so a process makes one upload at a time.
 */
#ifndef OUTSIDE_LUMBRA_H
#define OUTSIDE_LUMBRA_H
#include <stdint.h>
#include "outside_call.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the reply area that st1 writes into. st1 is given no size, so
 * this is the contract between the two sides. */
#define LUMBRA_REPLY_AREA 200

/* Opens the link. Exactly 1 means open; any other value is failure. */
OUTSIDE_IMPORT int32_t OUTSIDE_CDECL kyConnectDC(const char *pszAddress, const char *pszPort);

/* One exchange: sends nCount bytes, waits for the data centre's reply and
 * writes at most LUMBRA_REPLY_AREA bytes of it into pReply. Nonzero means the
 * bytes were delivered. pOut receives a 4-byte value of Lumbra's own. */
OUTSIDE_IMPORT unsigned char OUTSIDE_CDECL st1(int32_t nCount, const void *pBytes, char *pReply,
                                               int32_t *pOut);

/* Closes the link. */
OUTSIDE_IMPORT void OUTSIDE_CDECL kyDisconnectDC(void);

/* kyVerifySAMDC is imported too, but Tarvex never calls it with a parameter
 * list of its own: its export of the same name jumps through the import, so
 * it is declared nowhere on Tarvex's side. */

#ifdef __cplusplus
}
#endif
#endif
