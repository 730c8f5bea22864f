/*
 * raw_sender - the yardstick for the upload benchmark: the same job as one
 * kyUploadData, written as plainly as it can be. It has the header signed
 * by the Reader and SHA stand-ins (as Tarvex does), then speaks dc-sim's
 * framing over its own TCP socket: header frame, reply, the file read whole
 * into one buffer with read(2), file frame sent with writev(2), reply.
 *   raw_sender PORT FILE SIZE COUNT
 * Prints "result=0" when the data centre took the file; exit status 0 then.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "upload/binding/reader_slots.h"
#include "upload/request.h"
#include "upload/upload_outside.h"

namespace {

using namespace tarvex;

[[noreturn]] void Die(const char *what) {
    std::fprintf(stderr, "raw_sender: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

// The five texts go to BuildDigestInput and to BuildUploadHeader from the same buffers and in the
// same order, so what is signed is what the header carries. Returns the header's length, which
// main uses as the length of the first frame.
size_t BuildHeader(const char *size, const char *count, uint8_t header[kUploadHeaderMax]) {
    // Only the reader and digest slots: the rest is this program's own.
    UploadOutside o{};
    binding::BindReaderSlots(o);
    char hp[kHpRoom], sd[kSdRoom], dt[kDtRoom], rs[kNumberRoom], sz[kNumberRoom];
    if (!ReadHpIdentifier(o, hp) || !ReadSdIdentifier(o, sd) || !ReadReaderClock(o, dt)) {
        std::fprintf(stderr, "raw_sender: the reader stand-in failed\n");
        std::exit(1);
    }
    // The count text fills rs and the size text fills sz, the reverse of the parameter order.
    // Swapping them would sign and send each number in the other's place.
    NormaliseNumberText(count, rs);
    NormaliseNumberText(size, sz);
    uint8_t input[kDigestInputMax], signature[kSignBlockSize];
    const size_t n = BuildDigestInput(hp, sd, dt, rs, sz, input);
    if (!SignDigest(o, input, n, signature)) {
        std::fprintf(stderr, "raw_sender: the module stand-in did not sign\n");
        std::exit(1);
    }
    return BuildUploadHeader(hp, sd, dt, rs, sz, signature, header);
}

// Works through iov in place, so the caller's array is used up afterwards. A short writev is
// resumed from the first byte that was not taken.
void SendAll(int fd, iovec *iov, int count) {
    while (count > 0) {
        ssize_t sent = writev(fd, iov, count);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            Die("send");
        }
        size_t n = static_cast<size_t>(sent);
        // Drops the entries that went out whole. With a 4-byte head and a 10-byte body, a writev
        // of 6 leaves n at 2 after the head is dropped; the body then starts 2 bytes later with 8
        // to go.
        while (count > 0 && n >= iov->iov_len) {
            n -= iov->iov_len;
            ++iov;
            --count;
        }
        // Once count is 0, iov points past the last entry and must not be touched.
        if (count > 0) {
            iov->iov_base = static_cast<char *>(iov->iov_base) + n;
            iov->iov_len -= n;
        }
    }
}

// Returns only when exactly length bytes have arrived, since one recv may give fewer.
void RecvAll(int fd, void *buffer, size_t length) {
    char *at = static_cast<char *>(buffer);
    while (length > 0) {
        ssize_t got = recv(fd, at, length, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the peer closed the connection before the expected bytes came, which ends the
        // program just as an error does.
        if (got <= 0) {
            Die("recv");
        }
        at += got;
        length -= static_cast<size_t>(got);
    }
}

// The length prefix is little-endian whatever the machine's byte order: 300 goes out as 2C 01 00
// 00.
void SendFrame(int fd, const void *bytes, uint32_t length) {
    uint8_t head[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                       static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    // iovec has no const form; writev only reads from the buffer, so the cast changes nothing in
    // it.
    iovec iov[2] = {{head, sizeof head}, {const_cast<void *>(bytes), length}};
    SendAll(fd, iov, length ? 2 : 1);
}

std::string RecvFrame(int fd) {
    uint8_t head[4];
    RecvAll(fd, head, sizeof head);
    // The top byte is widened to unsigned before the shift, because a value of 0x80 or more
    // shifted by 24 would not fit the int it is promoted to.
    const uint32_t length =
        head[0] | head[1] << 8 | head[2] << 16 | static_cast<uint32_t>(head[3]) << 24;
    std::string reply(length, '\0');
    // A frame of length 0 has no body to wait for and gives an empty string, which main takes as
    // no reply to the file.
    if (length) {
        RecvAll(fd, &reply[0], length);
    }
    return reply;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: raw_sender PORT FILE SIZE COUNT\n");
        return 2;
    }
    uint8_t header[kUploadHeaderMax];
    const size_t headerLength = BuildHeader(argv[3], argv[4], header);

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        Die("connect");
    }

    SendFrame(fd, header, static_cast<uint32_t>(headerLength));
    if (RecvFrame(fd).find("OK") == std::string::npos) {
        std::fprintf(stderr, "raw_sender: header refused\n");
        return 1;
    }

    const int file = open(argv[2], O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (file < 0 || fstat(file, &st) != 0) {
        Die("open");
    }
    const size_t size = static_cast<size_t>(st.st_size);
    // malloc(0) may return a null pointer, which would look like a failed allocation for an empty
    // file.
    char *buffer = static_cast<char *>(std::malloc(size ? size : 1));
    if (buffer == nullptr) {
        Die("malloc");
    }
    for (size_t got = 0; got < size;) {
        const ssize_t n = read(file, buffer + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A read of 0 before size bytes means the file became shorter after fstat. The frame
        // length comes from that size, so the run stops here.
        if (n <= 0) {
            Die("read");
        }
        got += static_cast<size_t>(n);
    }
    close(file);

    SendFrame(fd, buffer, static_cast<uint32_t>(size));
    const std::string reply = RecvFrame(fd);
    std::free(buffer);
    close(fd);
    if (reply.empty()) {
        std::fprintf(stderr, "raw_sender: no reply to the file\n");
        return 1;
    }
    // upload_bench looks for this exact line, newline included, as well as for exit status 0.
    std::printf("result=0\n");
    return 0;
}
