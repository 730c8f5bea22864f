// Bounded formatting for Tarvex.dll with msvcrt's own printf engine.
//
// In C++ the MinGW headers route snprintf to __mingw_snprintf, MinGW's full
// C99 printf (some 21 KB with its floating-point and wide-character code,
// and imports for locales). The upload formats need none of that: only %d,
// %02x, %04d, %s, %.Ns and %.*s, which msvcrt.dll formats the same way on
// every Windows since XP. These two definitions take the place of MinGW's
// at the link (an archive member is linked only for a symbol nobody
// defines) and give msvcrt's _vsnprintf the C99 contract the callers rely
// on: the output always ends in a zero within the size, and the result is
// the length the whole text would have had.
//
// Not for formats msvcrt reads differently: %lld, %zu, %hhd, %j, %a.
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

extern "C" int __cdecl __mingw_vsnprintf(char *out, size_t size, const char *format, va_list args) {
    va_list again;
    va_copy(again, args);
    // msvcrt gives -1 when the text does not fit, and writes no zero when it
    // fits exactly without one.
    int written = size > 0 ? _vsnprintf(out, size, format, args) : -1;
    if (written < 0 || static_cast<size_t>(written) >= size) {
        if (size > 0) {
            out[size - 1] = '\0';
        }
        written = _vscprintf(format, again);
    }
    va_end(again);
    return written;
}

extern "C" int __cdecl __mingw_snprintf(char *out, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int written = __mingw_vsnprintf(out, size, format, args);
    va_end(args);
    return written;
}
