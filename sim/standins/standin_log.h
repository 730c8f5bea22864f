/*
 * standin_log.h - the stand-ins' log lines on stderr. Header-only, so that
 * each stand-in still builds as one module with nothing shared to link.
 */
#ifndef SIM_STANDINS_STANDIN_LOG_H
#define SIM_STANDINS_STANDIN_LOG_H

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace standin {

// Whether the variable is set to anything but nothing or "0".
inline bool EnvFlag(const char *name) {
    const char *value = std::getenv(name);
    return value && *value && *value != '0';
}

// "<who>: <text>" as one line, flushed at once so that it stands in its
// place among the host's own output.
// NOLINTNEXTLINE(cert-dcl50-cpp): a printf-style log line, as the C library's own.
inline void LogLine(const char *who, const char *format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fprintf(stderr, "%s: %s\n", who, line);
    std::fflush(stderr);
}

}  // namespace standin

#endif
