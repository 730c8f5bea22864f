/*
 * reader.h - the card reader library, as Tarvex binds it: by ordinal only.
 * The names below are ours; Reader.dll exports these functions without
 * names. All are stdcall, every argument is 32 bits wide on Win32, and only
 * the low byte of a result is examined: 0 is success.
 */
#ifndef OUTSIDE_READER_H
#define OUTSIDE_READER_H
#include <stdint.h>
#include "outside_call.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Ordinal 1: read the hp identifier (10 bytes into pOut). Tarvex passes
 * 0, 2, 56, 0, 0, &length (10), 0, pOut. */
OUTSIDE_IMPORT uint32_t OUTSIDE_STDCALL ReaderReadHpId(int32_t a1, int32_t a2, int32_t a3,
                                                       int32_t a4, int32_t a5, int32_t *pLength,
                                                       int32_t a7, unsigned char *pOut);
/* Ordinal 2: read the sd identifier (12 bytes into pOut). Tarvex passes
 * 0, 2, 0, 0, 0, &length (12), 0, pOut. */
OUTSIDE_IMPORT uint32_t OUTSIDE_STDCALL ReaderReadSdId(int32_t a1, int32_t a2, int32_t a3,
                                                       int32_t a4, int32_t a5, int32_t *pLength,
                                                       int32_t a7, unsigned char *pOut);
/* Ordinal 12: read the reader clock into an 8-byte BCD record
 * (seconds, minutes, hours, day, month, year in century, two unused). */
OUTSIDE_IMPORT uint32_t OUTSIDE_STDCALL ReaderReadClock(int32_t a1, unsigned char *pClock);
/* Ordinal 18: the security module signs the 128-byte block in place.
 * Tarvex passes 0, &length (128), pBlock. */
OUTSIDE_IMPORT uint32_t OUTSIDE_STDCALL ReaderSignBlock(int32_t a1, int32_t *pLength,
                                                        unsigned char *pBlock);

#ifdef __cplusplus
}
#endif
#endif
