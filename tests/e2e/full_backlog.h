/*
 * full_backlog.h - a port on 127.0.0.1 that a connect neither reaches nor
 * is refused by: its listener never accepts and its accept queue is full,
 * so the kernel drops each new SYN and the caller's connect waits while its
 * own stack retries, about two minutes unless it has a time-out of its own.
 */
#ifndef TESTS_E2E_FULL_BACKLOG_H
#define TESTS_E2E_FULL_BACKLOG_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "tests/support/peers.h"

namespace e2e {

class FullBacklog {
public:
    FullBacklog() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int port = listener_ < 0 ? 0 : ky::support::BindFreeLoopbackPort(listener_);
        if (port == 0 || listen(listener_, 0) != 0) {
            return;
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Connect until one stays pending: the queue is full from then on.
        for (int i = 0; i < kMostFillers; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                return;
            }
            fillers_.push_back(fd);
            (void)connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, kPendingMs) == 0) {
                port_ = port;
                return;
            }
        }
    }
    ~FullBacklog() {
        for (int fd : fillers_) {
            close(fd);
        }
        if (listener_ >= 0) {
            close(listener_);
        }
    }
    FullBacklog(const FullBacklog &) = delete;
    FullBacklog &operator=(const FullBacklog &) = delete;

    // The port, or 0 if no connect stayed pending.
    int port() const { return port_; }

private:
    static constexpr int kMostFillers = 16;
    static constexpr int kPendingMs = 300;  // a loopback connect that is answered takes far less
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

}  // namespace e2e

#endif
