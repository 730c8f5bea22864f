/*
 * reader_slots.cpp - the Reader and SHA imports behind the table's slots.
 * The wrappers only drop the table's ctx and call the import.
 */
#include "upload/binding/reader_slots.h"

#include "outside/reader.h"
#include "outside/sha.h"

namespace tarvex::binding {
namespace {

uint32_t ReadHpId(void *, int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5,
                  int32_t *length, int32_t a7, uint8_t *out) {
    return ReaderReadHpId(a1, a2, a3, a4, a5, length, a7, out);
}

uint32_t ReadSdId(void *, int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5,
                  int32_t *length, int32_t a7, uint8_t *out) {
    return ReaderReadSdId(a1, a2, a3, a4, a5, length, a7, out);
}

uint32_t ReadClock(void *, int32_t a1, uint8_t *clock) { return ReaderReadClock(a1, clock); }

uint32_t SignBlock(void *, int32_t a1, int32_t *length, uint8_t *block) {
    return ReaderSignBlock(a1, length, block);
}

void Sha1(void *, int32_t count, const uint8_t *bytes, uint8_t *digest) {
    (void)SHA(count, bytes, digest);
}

}  // namespace

void BindReaderSlots(UploadOutside &outside) {
    outside.ReaderReadHpId = ReadHpId;
    outside.ReaderReadSdId = ReadSdId;
    outside.ReaderReadClock = ReadClock;
    outside.ReaderSignBlock = SignBlock;
    outside.Sha1 = Sha1;
}

}  // namespace tarvex::binding
