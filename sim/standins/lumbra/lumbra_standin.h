/*
 * lumbra_standin.h - what the Lumbra stand-in exports beyond the calls that
 * Tarvex binds (those are in outside/lumbra.h). Both functions are cdecl.
 *
 * The stand-in links to 127.0.0.1 only. Environment, read at every call:
 *   LUMBRA_SIM_PORT=<p>             connect to port p instead of the port text
 *   LUMBRA_SIM_CONNECT_RESULT=<n>   kyConnectDC returns n and connects nowhere
 *   LUMBRA_SIM_FAIL_EXCHANGE=<k>    the k-th st1 after each kyConnectDC returns
 *                                   0 and sends nothing (2: the file exchange);
 *                                   "<k>+" fails the k-th and every later one
 *   LUMBRA_SIM_TIMEOUT_MS=<ms>      connect, send and receive time-out, each
 *                                   (default 120000)
 *   LUMBRA_SIM_QUIET=1              no log lines on stderr
 *   LUMBRA_SIM_RECORD=<file>        kyConnectDC appends the texts it was given
 *                                   to the file: address="<a>" port="<p>"
 *                                   (a NULL text is (null), unquoted)
 *
 * Frames on the link, both ways: a 4-byte little-endian length, then that
 * many bytes.
 */
#ifndef SIM_STANDINS_LUMBRA_STANDIN_H
#define SIM_STANDINS_LUMBRA_STANDIN_H
#include <stdint.h>

/* Spelt out here rather than taken from the build's own headers, so that the
 * kit's copy of this file stands alone. */
#if defined(_WIN32)
#define LUMBRA_STANDIN_CDECL __cdecl
#if defined(OUTSIDE_BUILDING_STANDIN)
#define LUMBRA_STANDIN_IMPORT
#else
#define LUMBRA_STANDIN_IMPORT __declspec(dllimport)
#endif
#else
#define LUMBRA_STANDIN_CDECL
#define LUMBRA_STANDIN_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A stand-in for the security-module check that Tarvex passes straight on.
 * Returns nChallenge ^ 0x5A5A0000 ^ strlen(pszSamId) and fills pResponse[0..7]
 * with pszSamId[i % len] ^ (nChallenge + i), or zeros when the id is empty.
 * A NULL id counts as empty; a NULL pResponse is not written. The link is
 * not touched. */
LUMBRA_STANDIN_IMPORT int32_t LUMBRA_STANDIN_CDECL kyVerifySAMDC(const char *pszSamId,
                                                                 int32_t nChallenge,
                                                                 unsigned char *pResponse);

/* How many times kyConnectDC, kyDisconnectDC and kyVerifySAMDC have been
 * called since the library was loaded, whatever their outcome. NULL
 * pointers are skipped. */
LUMBRA_STANDIN_IMPORT void LUMBRA_STANDIN_CDECL LumbraStandinCounters(int32_t *pConnects,
                                                                      int32_t *pDisconnects,
                                                                      int32_t *pVerifies);

#ifdef __cplusplus
}
#endif
#endif
