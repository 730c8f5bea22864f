/*
 * scratch_dir.h - a fresh folder for a test's files, removed with what it
 * holds when the object goes. Apart from peers.h, so that a unit test that
 * only writes files builds none of the simulators.
 */
#ifndef TESTS_SUPPORT_SCRATCH_DIR_H
#define TESTS_SUPPORT_SCRATCH_DIR_H

#include <string>

namespace ky::support {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &path() const { return path_; }
    // Writes bytes to the file `name` in the folder; returns its path.
    std::string Write(const std::string &name, const std::string &bytes) const;

private:
    std::string path_;
};

}  // namespace ky::support

#endif
