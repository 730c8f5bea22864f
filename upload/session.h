/*
 * session.h - one upload, from connect to summary, against the outside table.
 */
#ifndef TARVEX_SESSION_H
#define TARVEX_SESSION_H

#include <cstdint>

#include "upload_outside.h"

namespace tarvex {

// The built-in data-centre address and port, given to kyConnectDC as text.
inline constexpr char kDataCentreAddress[] = "127.0.0.1";
inline constexpr char kDataCentrePort[] = "10200";

// Runs the whole upload and returns one of the UPLOAD_ codes of tarvex.h.
// Never throws.
int32_t RunUpload(const UploadOutside &outside, const char *pszFile, const char *pszSize,
                  const char *pszCount);

}  // namespace tarvex

#endif
