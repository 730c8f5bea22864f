/*
 * link_socket.h - the stand-in's one seam to the platform: a blocking TCP
 * socket to 127.0.0.1. posix/ and win32/ each implement it; the build picks
 * the folder.
 */
#ifndef SIM_STANDINS_LUMBRA_LINK_SOCKET_H
#define SIM_STANDINS_LUMBRA_LINK_SOCKET_H

#include <cstddef>
#include <cstdint>

namespace lumbra_standin {

using Socket = intptr_t;
inline constexpr Socket kNoSocket = -1;

// Network library start and stop, paired around each open link.
bool NetStartup();
void NetCleanup();

// Connects to 127.0.0.1:port; the connect, each send and each receive time
// out after timeoutMs.
Socket NetConnectLoopback(uint16_t port, uint32_t timeoutMs);

// Sends head and then body as one stream, without joining them in memory,
// looping over short writes. False on any error.
bool NetSendTwo(Socket s, const void *head, size_t headLength, const void *body, size_t bodyLength);

// Receives exactly length bytes. False on error, time-out or end of stream.
bool NetRecvExact(Socket s, void *buffer, size_t length);

void NetClose(Socket s);

}  // namespace lumbra_standin

#endif
