// link_socket.cpp (POSIX) - sendmsg with two iovecs, so a large file goes
// out of the caller's buffer as it stands.
#include "sim/standins/lumbra/link_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace lumbra_standin {

bool NetStartup() { return true; }
void NetCleanup() {}

Socket NetConnectLoopback(uint16_t port, uint32_t timeoutMs) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return kNoSocket;
    }
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = static_cast<suseconds_t>(timeoutMs % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        close(fd);
        return kNoSocket;
    }
    return fd;
}

bool NetSendTwo(Socket s, const void *head, size_t headLength, const void *body,
                size_t bodyLength) {
    iovec iov[2] = {{const_cast<void *>(head), headLength}, {const_cast<void *>(body), bodyLength}};
    iovec *next = iov;
    int left = bodyLength ? 2 : 1;
    while (left > 0) {
        msghdr msg{};
        msg.msg_iov = next;
        msg.msg_iovlen = static_cast<size_t>(left);
        ssize_t sent = sendmsg(static_cast<int>(s), &msg, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        size_t n = static_cast<size_t>(sent);
        while (left > 0 && n >= next->iov_len) {
            n -= next->iov_len;
            ++next;
            --left;
        }
        if (left > 0) {
            next->iov_base = static_cast<char *>(next->iov_base) + n;
            next->iov_len -= n;
        }
    }
    return true;
}

bool NetRecvExact(Socket s, void *buffer, size_t length) {
    char *at = static_cast<char *>(buffer);
    while (length > 0) {
        ssize_t got = recv(static_cast<int>(s), at, length, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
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
        close(static_cast<int>(s));
    }
}

}  // namespace lumbra_standin
