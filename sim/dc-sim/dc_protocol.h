/*
 * dc_protocol.h - the simulated data centre's side of the upload messages:
 * reading the signed header, the block its signature covers, and the
 * replies. Pure functions; the crypto and the sockets are elsewhere.
 */
#ifndef SIM_DC_PROTOCOL_H
#define SIM_DC_PROTOCOL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace dcsim {

inline constexpr size_t kSignatureSize = 128;
inline constexpr size_t kHeaderFrameMax = 4096;  // a header is 219..241 bytes
inline constexpr size_t kReplyMax = 200;         // the client's reply area

struct UploadHeaderFields {
    std::string hp, sd, dt, rs, sz;
    std::array<uint8_t, kSignatureSize> signature{};
};

// Reads "01" <hp=10> <sd=12> <dt=14> <rs=n> <sz=n> <ds=128> "<vn=1>1<E>",
// nothing more and nothing less. Returns "" and fills out, or a short
// lower-case reason why the header is malformed.
std::string ParseUploadHeader(const uint8_t *data, size_t length, UploadHeaderFields *out);

// hp sd dt rs sz joined, the bytes whose SHA-1 the block carries.
std::string DigestInput(const UploadHeaderFields &fields);

// 0x6A, 105 zeros, 0x01, the 20-byte digest, 0xBC.
std::array<uint8_t, kSignatureSize> SignBlock(const uint8_t digest[20]);

// The reply that accepts the header.
std::string AcceptReply();

// A reply without "OK" that names the reason (reason is made lower case, so
// it can never spell the acceptance by accident).
std::string RefusalReply(const std::string &reason);

// The reply to the file: "00", then the records
//   <ln=2,id=rc>00  <ln=6,id=sn>NNNNNN  <ln=14,id=ut>dt  <ln=..,id=rs>rs
//   <ln=..,id=sz>received  <ln=14,id=rt>receiveTime
// and "<E>"; "ln" (the first value) is the payload length. Entries 2..5 are
// what the user's summary shows. At most 200 bytes for any header that
// ParseUploadHeader accepts.
std::string FileReply(const UploadHeaderFields &fields, uint64_t received,
                      const std::string &receiveTime, uint32_t session);

}  // namespace dcsim

#endif
