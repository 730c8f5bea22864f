/*
 * The native stand-in for the user's box: there is no screen, so the box
 * becomes lines on standard output, "[caption] text", one per line of the
 * text, converted from Big5 to UTF-8 so a terminal or a test can read them.
 *
 * Everything goes through fixed buffers straight to stdio: like the rest of
 * the library this code must not throw, and it has no need of the heap.
 */
#include <errno.h>
#include <iconv.h>

#include <cstdio>
#include <cstring>

#include "upload/binding/message_box.h"

namespace tarvex::binding {
namespace {

// A caption longer than this is cut; the box texts are a few words.
constexpr size_t kCaptionRoom = 256;

// Big5 -> UTF-8 of text[0, length) onto `out`. A byte that is no Big5 shows
// as '?' and the conversion goes on after it, so a bad text still shows
// everything it can. Without a converter the bytes go out as they are.
void WriteBig5AsUtf8(iconv_t cd, const char *text, size_t length, std::FILE *out) {
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::fwrite(text, 1, length, out);
        return;
    }
    char *in = const_cast<char *>(text);
    size_t inLeft = length;
    char chunk[256];
    while (inLeft > 0) {
        char *dst = chunk;
        size_t dstLeft = sizeof chunk;
        const size_t rc = iconv(cd, &in, &inLeft, &dst, &dstLeft);
        std::fwrite(chunk, 1, static_cast<size_t>(dst - chunk), out);
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            // EILSEQ or EINVAL (a lead byte at the end): skip one byte.
            std::fputc('?', out);
            ++in;
            --inLeft;
        }
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
}

// The caption once, converted into `title`; one that does not fit is cut
// after its last whole character, and a byte that is no Big5 shows as '?'.
void CaptionAsUtf8(iconv_t cd, const char *caption, char (&title)[kCaptionRoom]) {
    title[0] = '\0';
    if (caption == nullptr) {
        return;
    }
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::snprintf(title, sizeof title, "%s", caption);
        return;
    }
    char *in = const_cast<char *>(caption);
    size_t inLeft = std::strlen(caption);
    char *dst = title;
    size_t dstLeft = sizeof title - 1;
    while (inLeft > 0 && dstLeft > 0) {
        if (iconv(cd, &in, &inLeft, &dst, &dstLeft) != static_cast<size_t>(-1) || errno == E2BIG) {
            break;
        }
        *dst++ = '?';
        --dstLeft;
        ++in;
        --inLeft;
    }
    *dst = '\0';
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

void ShowMessageBox(void *, const char *text, const char *caption, uint32_t /*flags*/) {
    iconv_t cd = iconv_open("UTF-8", "BIG5");
    char title[kCaptionRoom];
    CaptionAsUtf8(cd, caption, title);

    // 0x0A is never the trail byte of a Big5 character, so the text can be
    // cut into lines before it is converted.
    const char *body = text != nullptr ? text : "";
    const size_t length = std::strlen(body);
    size_t start = 0;
    do {
        const char *newline =
            static_cast<const char *>(std::memchr(body + start, '\n', length - start));
        const size_t end = newline != nullptr ? static_cast<size_t>(newline - body) : length;
        std::printf("[%s] ", title);
        WriteBig5AsUtf8(cd, body + start, end - start, stdout);
        std::fputc('\n', stdout);
        start = end + 1;
    } while (start < length);
    std::fflush(stdout);
    if (cd != reinterpret_cast<iconv_t>(-1)) {
        iconv_close(cd);
    }
}

}  // namespace tarvex::binding
