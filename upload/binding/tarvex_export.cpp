/*
 * tarvex_export.cpp - kyUploadData: the outside table filled with the real
 * imports, and the session run under it.
 *
 * The wrappers only drop the table's ctx and call the import; everything
 * else is the session's. kyVerifySAMDC is no C function at all: see the
 * platform's verify thunk.
 */
#include "include/tarvex.h"
#include "outside/lumbra.h"
#include "outside/reader.h"
#include "outside/sha.h"
#include "upload/binding/message_box.h"
#include "upload/session.h"
#include "upload/upload_outside.h"

namespace {

int32_t ConnectDC(void *, const char *address, const char *port) {
    return kyConnectDC(address, port);
}

uint8_t Exchange(void *, int32_t count, const void *bytes, char *reply, int32_t *out) {
    return st1(count, bytes, reply, out);
}

void DisconnectDC(void *) {
    kyDisconnectDC();
}

uint32_t ReadHpId(void *, int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5,
                  int32_t *length, int32_t a7, uint8_t *out) {
    return ReaderReadHpId(a1, a2, a3, a4, a5, length, a7, out);
}

uint32_t ReadSdId(void *, int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5,
                  int32_t *length, int32_t a7, uint8_t *out) {
    return ReaderReadSdId(a1, a2, a3, a4, a5, length, a7, out);
}

uint32_t ReadClock(void *, int32_t a1, uint8_t *clock) {
    return ReaderReadClock(a1, clock);
}

uint32_t SignBlock(void *, int32_t a1, int32_t *length, uint8_t *block) {
    return ReaderSignBlock(a1, length, block);
}

void Sha1(void *, int32_t count, const uint8_t *bytes, uint8_t *digest) {
    (void)SHA(count, bytes, digest);
}

tarvex::UploadOutside RealOutside() {
    tarvex::UploadOutside outside{};
    outside.ctx = nullptr;
    outside.ConnectDC = ConnectDC;
    outside.Exchange = Exchange;
    outside.DisconnectDC = DisconnectDC;
    outside.ReaderReadHpId = ReadHpId;
    outside.ReaderReadSdId = ReadSdId;
    outside.ReaderReadClock = ReadClock;
    outside.ReaderSignBlock = SignBlock;
    outside.Sha1 = Sha1;
    outside.ShowMessage = tarvex::binding::ShowMessageBox;
    outside.Trace = tarvex::StdoutTrace;
    outside.Allocate = tarvex::StdAllocate;
    outside.Release = tarvex::StdRelease;
    outside.ReadWholeFile = tarvex::StdReadWholeFile;
    return outside;
}

}  // namespace

extern "C" int32_t TARVEX_CALL kyUploadData(const char *pszFile, const char *pszSize,
                                            const char *pszCount) {
    // Nothing below can throw: the core allocates only through the outside
    // table and the DLL is built without exceptions. A catch here would
    // link the C++ runtime's emergency exception pool, which is never freed
    // when the DLL is unloaded.
    return tarvex::RunUpload(RealOutside(), pszFile, pszSize, pszCount);
}
