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
#include "upload/binding/message_box.h"
#include "upload/binding/reader_slots.h"
#include "upload/binding/std_outside.h"
#include "upload/session.h"
#include "upload/upload_outside.h"

namespace {

int32_t ConnectDC(void *, const char *address, const char *port) {
    return kyConnectDC(address, port);
}

uint8_t Exchange(void *, int32_t count, const void *bytes, char *reply, int32_t *out) {
    return st1(count, bytes, reply, out);
}

void DisconnectDC(void *) { kyDisconnectDC(); }

tarvex::UploadOutside RealOutside() {
    tarvex::UploadOutside outside{};
    outside.ctx = nullptr;
    outside.ConnectDC = ConnectDC;
    outside.Exchange = Exchange;
    outside.DisconnectDC = DisconnectDC;
    tarvex::binding::BindReaderSlots(outside);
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
