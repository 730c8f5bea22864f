/*
 * reader_slots.h - the Reader and SHA slots of the outside table, filled
 * with the imports themselves. The DLL uses them, and so does the
 * benchmark's yardstick, which signs a header as Tarvex does.
 */
#ifndef TARVEX_BINDING_READER_SLOTS_H
#define TARVEX_BINDING_READER_SLOTS_H

#include "upload/upload_outside.h"

namespace tarvex::binding {

// Sets ReaderReadHpId, ReaderReadSdId, ReaderReadClock, ReaderSignBlock and
// Sha1; the other slots are left as they are.
void BindReaderSlots(UploadOutside &outside);

}  // namespace tarvex::binding

#endif
