/*
 * ready_file.h - how a simulator tells whoever started it that it is ready:
 * the file named by its --port-file or --pty-file appears, whole, once the
 * port listens or the pty is up. The starter waits for the file; nobody
 * reads the simulator's log to find out.
 */
#ifndef SIM_READY_FILE_H
#define SIM_READY_FILE_H

#include <cstdio>
#include <string>

namespace sim {

// Writes text and a newline to path through a temporary file and rename(2),
// so that the file never shows half written. False on any failure.
inline bool WriteReadyFile(const std::string &path, const std::string &text) {
    const std::string temporary = path + ".tmp";
    std::FILE *f = std::fopen(temporary.c_str(), "w");
    if (!f) {
        return false;
    }
    const bool written = std::fprintf(f, "%s\n", text.c_str()) > 0;
    if (std::fclose(f) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace sim

#endif
