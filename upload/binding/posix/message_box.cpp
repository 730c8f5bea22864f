/*
 * The native stand-in for the user's box: there is no screen, so the box
 * becomes lines on standard output, "[caption] text", one per line of the
 * text, converted from Big5 to UTF-8 so a terminal or a test can read them.
 */
#include <errno.h>
#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "upload/binding/message_box.h"

namespace tarvex::binding {
namespace {

// Big5 -> UTF-8. A byte that is no Big5 shows as '?' and the conversion
// goes on after it, so a bad text still shows everything it can.
std::string Big5ToUtf8(const char *text) {
    if (text == nullptr) {
        return std::string();
    }
    iconv_t cd = iconv_open("UTF-8", "BIG5");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::string(text);
    }
    std::string out;
    char *in = const_cast<char *>(text);
    size_t inLeft = std::strlen(text);
    char chunk[256];
    while (inLeft > 0) {
        char *dst = chunk;
        size_t dstLeft = sizeof chunk;
        const size_t rc = iconv(cd, &in, &inLeft, &dst, &dstLeft);
        out.append(chunk, static_cast<size_t>(dst - chunk));
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            // EILSEQ or EINVAL (a lead byte at the end): skip one byte.
            out.push_back('?');
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace

void ShowMessageBox(void *, const char *text, const char *caption, uint32_t /*flags*/) {
    const std::string title = Big5ToUtf8(caption);
    const std::string body = Big5ToUtf8(text);
    size_t start = 0;
    do {
        size_t end = body.find('\n', start);
        if (end == std::string::npos) {
            end = body.size();
        }
        std::printf("[%s] %.*s\n", title.c_str(), static_cast<int>(end - start), body.c_str() + start);
        start = end + 1;
    } while (start < body.size());
    std::fflush(stdout);
}

}  // namespace tarvex::binding
