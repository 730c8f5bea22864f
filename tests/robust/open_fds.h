/*
 * open_fds.h - the file descriptors this process holds, by number and what
 * each names, so a test can show exactly which file or socket a failure
 * path left open.
 */
#ifndef TESTS_ROBUST_OPEN_FDS_H
#define TESTS_ROBUST_OPEN_FDS_H

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

namespace robust {

// fd -> readlink of /proc/self/fd/<fd> ("socket:[123]", "/tmp/x", ...).
// The directory stream's own descriptor is left out.
inline std::map<int, std::string> OpenFds() {
    std::map<int, std::string> fds;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return fds;
    }
    const int own = dirfd(dir);
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        const int fd = static_cast<int>(std::strtol(e->d_name, nullptr, 10));
        if (fd == own) {
            continue;
        }
        char target[512];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        fds[fd] = n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
    }
    closedir(dir);
    return fds;
}

// The descriptors in `after` that were not in `before`, as "fd -> target".
inline std::string NewFds(const std::map<int, std::string> &before,
                          const std::map<int, std::string> &after) {
    std::string leaked;
    for (const auto &[fd, target] : after) {
        auto it = before.find(fd);
        if (it == before.end() || it->second != target) {
            leaked += std::to_string(fd) + " -> " + target + "; ";
        }
    }
    return leaked;
}

}  // namespace robust

#endif
