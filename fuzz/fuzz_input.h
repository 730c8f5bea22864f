/*
 * fuzz_input.h - reads a fuzz input front to back as a script of small
 * decisions. Past the end every read gives zeros, so any input, however
 * short, is a complete script; a seed can be written by hand from the
 * layout each target documents.
 */
#ifndef FUZZ_FUZZ_INPUT_H
#define FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz {

class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }

    uint32_t Le32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v |= static_cast<uint32_t>(Byte()) << (8 * i);
        }
        return v;
    }

    // Up to n bytes into out; the rest of out is zero. Returns how many came.
    size_t Bytes(void *out, size_t n) {
        const size_t got = n < Left() ? n : Left();
        std::memcpy(out, data_ + at_, got);
        std::memset(static_cast<uint8_t *>(out) + got, 0, n - got);
        at_ += got;
        return got;
    }

    size_t Left() const { return size_ - at_; }
    const uint8_t *Here() const { return data_ + at_; }
    void Skip(size_t n) { at_ += n < Left() ? n : Left(); }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

// An invariant broke: say which and abort, so libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char *file, int line, const char *what) {
    std::fprintf(stderr, "invariant failed at %s:%d: %s\n", file, line, what);
    std::abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(cond)                             \
    do {                                             \
        if (!(cond))                                 \
            ::fuzz::Fail(__FILE__, __LINE__, #cond); \
    } while (0)

#endif
