/*
 * tarvex.h - public interface of Tarvex.dll, the upload library.
 *
 * Tarvex sends one prepared data file to the data centre per call of
 * kyUploadData, signed by the security module of the attached reader, and
 * shows the user a summary of what the data centre received.
 *
 * Sections: calling convention, result codes, kyUploadData, kyVerifySAMDC,
 * pointer types and ordinals for hosts that load the DLL at run time.
 *
 * The DLL is 32-bit. All texts are zero-terminated byte strings in the ANSI
 * code page; the boxes are Traditional Chinese in Big5 (code page 950) and
 * read correctly only on a system whose ANSI code page is 950.
 * doc/INTEGRATION.md has declarations for C#, VB6, VB.NET, Delphi and Python.
 */
#ifndef TARVEX_H
#define TARVEX_H

#include "ky_version.h"

#if defined(_MSC_VER) && _MSC_VER < 1600
typedef __int32 int32_t; /* compilers before Visual C++ 2010 have no stdint.h */
#else
#include <stdint.h>
#endif

/* The standard Windows calling convention, WINAPI: the callee removes the
 * arguments. Spelt out so that this header needs no windows.h. */
#if defined(_WIN32)
#define TARVEX_CALL  __stdcall
#define TARVEX_CDECL __cdecl
#else
#define TARVEX_CALL
#define TARVEX_CDECL
#endif

/* For a declaration of your own that must link from C and from C++ alike,
 * such as kyVerifySAMDC below: the exports have C names. */
#ifdef __cplusplus
#define TARVEX_EXTERN extern "C"
#else
#define TARVEX_EXTERN extern
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* --- results of kyUploadData ----------------------------------------------
 * In the order of the steps that produce them. The first failing step ends
 * the call; nothing is retried. 4000 means two things: a failed connection
 * (with the box "連線失敗!") and a refused signature (without a box).
 * UPLOAD_ERR_SEND_FILE: the link broke, or no reply came after the file.
 * UPLOAD_ERR_READ_FILE: the data file is no regular file, or could not be
 * opened or read. After UPLOAD_ERR_READ_FILE and UPLOAD_ERR_FILE_TOO_LONG
 * the header was sent and accepted, the file not. */
#define UPLOAD_OK                0    /* delivered; the summary box was shown and closed */
#define UPLOAD_ERR_CONNECT       4000 /* no link to the data centre (kyConnectDC did not return 1) */
#define UPLOAD_ERR_READ_HP       6011 /* the reader did not give its hp identifier */
#define UPLOAD_ERR_READ_SD       6010 /* the reader did not give its sd identifier */
#define UPLOAD_ERR_READER_CLOCK  5066 /* the reader did not give its clock */
#define UPLOAD_ERR_SIGN          4000 /* the reader's security module did not sign the request */
#define UPLOAD_ERR_NOT_ACCEPTED  6014 /* the data centre's answer to the header holds no "OK" */
#define UPLOAD_ERR_SEND_FILE     6015 /* the file exchange failed */
#define UPLOAD_ERR_NO_MEMORY     6016 /* no buffer of pszSize + 10 bytes; box "空間不足!" shown */
#define UPLOAD_ERR_READ_FILE     6017 /* the data file could not be read */
#define UPLOAD_ERR_FILE_TOO_LONG 6018 /* the file holds more than pszSize + 10 bytes */

/* Only from Tarvex64.dll, the DLL for 64-bit hosts, which makes each call
 * through the 32-bit kybridge32.exe beside it; every other code it returns
 * is Tarvex.dll's own, unchanged. Neither shows a box.
 * UPLOAD_ERR_BRIDGE_START: the call was not made: kybridge32.exe is missing
 * beside Tarvex64.dll, could not be started or is not a 32-bit program,
 * Tarvex.dll could not be loaded beside it, or an argument text is longer
 * than 65536 bytes.
 * UPLOAD_ERR_BRIDGE_LOST: kybridge32.exe ended without an answer (killed,
 * crashed, or it answered nothing or more than an answer): the upload may
 * or may not have reached the data centre. */
#define UPLOAD_ERR_BRIDGE_START 6019 /* the call was not made */
#define UPLOAD_ERR_BRIDGE_LOST  6020 /* kybridge32.exe ended without an answer */

/* --- kyUploadData, ordinal 2, stdcall -------------------------------------
 * Uploads the data file pszFile to the data centre. pszSize and pszCount
 * are decimal texts: the file's size in bytes and its number of records, as
 * the host knows them. Both go into the signed header; pszSize also sizes
 * the file buffer (its value + 10 bytes), and the whole file is sent, read
 * as raw bytes, once the data centre has accepted the header. A text that
 * starts with no digit counts as 0.
 *
 * Shows the user, modal, no owner window, one OK button (MessageBoxA):
 *   caption "錯誤" (error), text "連線失敗!" (connection failed)
 *       when there is no link to the data centre: returns 4000;
 *   caption "錯誤訊息" (error message), text "空間不足!" (not enough memory)
 *       when the file buffer cannot be allocated: returns 6016;
 *   caption "資料傳送成功" (data sent successfully), text the summary
 *       上傳時間:YYYY-MM-DD hh:mm:ss   upload time
 *       上傳筆數:N筆                     records uploaded
 *       檔案大小:N Bytes                 file size
 *       接收時間:YYYY-MM-DD hh:mm:ss   receive time
 *       after a delivered file: returns 0 once the user has pressed OK.
 * Every other outcome shows nothing and returns its code. The call blocks
 * the calling thread until every box has been closed.
 *
 * Writes two trace lines per tag of the data centre's reply to standard
 * output ("pTagVal[i].id=..", "pTagVal[i].value=..").
 *
 * One upload at a time per process: the link is held inside Lumbra.dll and
 * named by no handle. Call it from one thread. */
int32_t TARVEX_CALL kyUploadData(const char *pszFile, const char *pszSize, const char *pszCount);

/* --- kyVerifySAMDC, ordinal 1, NOT stdcall --------------------------------
 * A plain jump to Lumbra.dll's kyVerifySAMDC: the caller's arguments go on
 * untouched and that function's result comes back unchanged. It shows
 * nothing and opens no link. Its parameters and calling convention are
 * Lumbra's. With the Lumbra of this kit (the stand-in) it is cdecl: the
 * CALLER removes the arguments, pResponse receives 8 bytes, and the pointer
 * type is PFN_kyVerifySAMDC below. It is not declared as a function here
 * because another Lumbra may define another parameter list; declare it as
 * your Lumbra does. For the kit's stand-in, in C and in C++:
 *   TARVEX_EXTERN int32_t TARVEX_CDECL kyVerifySAMDC(const char *pszSamId,
 *       int32_t nChallenge, unsigned char *pResponse);
 * and link with the import library, which names it _kyVerifySAMDC. In C++
 * the declaration needs its extern "C" (TARVEX_EXTERN gives it), or the
 * linker looks for a mangled name that no library has. */

/* --- for LoadLibrary / GetProcAddress -------------------------------------
 * Both exports are by plain name (no leading underscore, no @n) and at
 * fixed ordinals, which never change:
 *   GetProcAddress(h, "kyUploadData") == GetProcAddress(h, MAKEINTRESOURCEA(2))
 * GetProcAddress gives a FARPROC; cast it through void (*)(void), which
 * gcc's -Wcast-function-type accepts from C89 to C++17:
 *   (PFN_kyUploadData)(void (*)(void))GetProcAddress(h, "kyUploadData") */
#define TARVEX_ORDINAL_KYVERIFYSAMDC 1
#define TARVEX_ORDINAL_KYUPLOADDATA  2

typedef int32_t(TARVEX_CALL *PFN_kyUploadData)(const char *pszFile, const char *pszSize,
                                               const char *pszCount);
/* kyVerifySAMDC as the Lumbra stand-in of this kit defines it. */
typedef int32_t(TARVEX_CDECL *PFN_kyVerifySAMDC)(const char *pszSamId, int32_t nChallenge,
                                                 unsigned char *pResponse);

#ifdef __cplusplus
}
#endif

#endif /* TARVEX_H */
