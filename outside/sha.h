/* sha.h - the digest library, as Tarvex binds it (by name, cdecl). */
#ifndef OUTSIDE_SHA_H
#define OUTSIDE_SHA_H
#include <stdint.h>
#include "outside_call.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fills pDigest with the 20-byte SHA-1 of nCount bytes at pBytes. The result
 * is not examined by Tarvex. */
OUTSIDE_IMPORT int32_t OUTSIDE_CDECL SHA(int32_t nCount, const unsigned char *pBytes,
                                         unsigned char *pDigest);

#ifdef __cplusplus
}
#endif
#endif
