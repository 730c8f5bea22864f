/*
 * tarvex.h - public interface of Tarvex.dll, the upload library.
 *
 * Tarvex sends one prepared data file to the data centre per call of
 * kyUploadData, signed by the security module of the attached reader, and
 * shows the user a summary of what the data centre received.
 */
#ifndef TARVEX_H
#define TARVEX_H

#include <stdint.h>

#if defined(_WIN32)
#  define TARVEX_CALL __stdcall
#else
#  define TARVEX_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results of kyUploadData, in the order of the steps that produce them. */
#define UPLOAD_OK                 0    /* file sent; the summary box was shown and dismissed */
#define UPLOAD_ERR_CONNECT        4000 /* kyConnectDC did not return 1; box "連線失敗!" shown */
#define UPLOAD_ERR_READ_HP        6011 /* reading the hp identifier from the reader failed */
#define UPLOAD_ERR_READ_SD        6010 /* reading the sd identifier from the reader failed */
#define UPLOAD_ERR_READER_CLOCK   5066 /* reading the reader's clock failed */
#define UPLOAD_ERR_SIGN           4000 /* the security module refused to sign; no box */
#define UPLOAD_ERR_NOT_ACCEPTED   6014 /* the data centre's reply to the header lacks "OK" */
#define UPLOAD_ERR_SEND_FILE      6015 /* the file exchange failed */
#define UPLOAD_ERR_NO_MEMORY      6016 /* the file buffer could not be had; box "空間不足!" shown */
#define UPLOAD_ERR_READ_FILE      6017 /* the data file could not be opened or read */
#define UPLOAD_ERR_FILE_TOO_LONG  6018 /* the file is longer than the size text plus 10 bytes */

/*
 * kyUploadData (ordinal 2, stdcall): upload the file pszFile.
 * pszSize and pszCount are decimal texts: the file's size in bytes and its
 * record count, as the host knows them; both go into the signed header and
 * pszSize sizes the file buffer (value + 10 bytes). Returns one of the
 * UPLOAD_ codes above. Modal message boxes: "連線失敗!" on a failed
 * connection, "空間不足!" when the buffer cannot be allocated, and the
 * summary on success. One upload at a time per process.
 */
int32_t TARVEX_CALL kyUploadData(const char *pszFile, const char *pszSize, const char *pszCount);

/*
 * kyVerifySAMDC (ordinal 1): a plain jump to Lumbra.dll's kyVerifySAMDC.
 * It keeps that function's calling convention and parameters (cdecl with the
 * Lumbra library this kit ships with) and returns its result unchanged.
 * Declare it in your host exactly as Lumbra declares it.
 */

#ifdef __cplusplus
}
#endif

#endif /* TARVEX_H */
