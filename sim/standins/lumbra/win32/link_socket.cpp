// link_socket.cpp (Winsock) - WSASend with two buffers, so a large file goes
// out of the caller's buffer as it stands; the connect bounded by the same
// time-out as sends and receives.
#include "sim/standins/lumbra/link_socket.h"

#include <winsock2.h>

namespace lumbra_standin {

bool NetStartup() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void NetCleanup() { WSACleanup(); }

namespace {

// Winsock's connect keeps no send time-out: a SYN that goes unanswered
// would hold it while the stack retries, minutes. So the connect is made
// non-blocking and waited for with select, for at most timeoutMs.
bool ConnectWithin(SOCKET s, const sockaddr_in &addr, uint32_t timeoutMs) {
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        return false;
    }
    bool connected = connect(s, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    if (!connected && WSAGetLastError() == WSAEWOULDBLOCK) {
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval limit;
        limit.tv_sec = static_cast<long>(timeoutMs / 1000);
        limit.tv_usec = static_cast<long>(timeoutMs % 1000) * 1000;
        connected = select(0, nullptr, &writable, &failed, &limit) > 0 && FD_ISSET(s, &writable) &&
                    !FD_ISSET(s, &failed);
    }
    nonBlocking = 0;
    return ioctlsocket(s, FIONBIO, &nonBlocking) == 0 && connected;
}

}  // namespace

Socket NetConnectLoopback(uint16_t port, uint32_t timeoutMs) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        return kNoSocket;
    }
    DWORD timeout = timeoutMs;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&timeout),
               sizeof timeout);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&timeout),
               sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!ConnectWithin(s, addr, timeoutMs)) {
        closesocket(s);
        return kNoSocket;
    }
    return static_cast<Socket>(s);
}

bool NetSendTwo(Socket s, const void *head, size_t headLength, const void *body,
                size_t bodyLength) {
    WSABUF bufs[2];
    bufs[0].buf = static_cast<char *>(const_cast<void *>(head));
    bufs[0].len = static_cast<ULONG>(headLength);
    bufs[1].buf = static_cast<char *>(const_cast<void *>(body));
    bufs[1].len = static_cast<ULONG>(bodyLength);
    WSABUF *next = bufs;
    DWORD left = bodyLength ? 2 : 1;
    while (left > 0) {
        DWORD sent = 0;
        if (WSASend(static_cast<SOCKET>(s), next, left, &sent, 0, nullptr, nullptr) != 0) {
            return false;
        }
        while (left > 0 && sent >= next->len) {
            sent -= next->len;
            ++next;
            --left;
        }
        if (left > 0) {
            next->buf += sent;
            next->len -= sent;
        }
    }
    return true;
}

bool NetRecvExact(Socket s, void *buffer, size_t length) {
    char *at = static_cast<char *>(buffer);
    while (length > 0) {
        int chunk = length > 0x40000000u ? 0x40000000 : static_cast<int>(length);
        int got = recv(static_cast<SOCKET>(s), at, chunk, 0);
        if (got <= 0) {
            return false;
        }
        at += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

void NetClose(Socket s) {
    if (s != kNoSocket) {
        closesocket(static_cast<SOCKET>(s));
    }
}

}  // namespace lumbra_standin
