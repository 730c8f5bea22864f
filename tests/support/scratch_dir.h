/*
 * scratch_dir.h - a fresh directory under /tmp for one test's files,
 * removed with what it holds when the object goes.
 */
#ifndef TESTS_SUPPORT_SCRATCH_DIR_H
#define TESTS_SUPPORT_SCRATCH_DIR_H

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tarvex::support {

class ScratchDir {
public:
    ScratchDir() {
        char pattern[] = "/tmp/upload-test.XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::string &path() const { return path_; }

    // A new file holding bytes; its path.
    std::string Write(const std::string &bytes) {
        const std::string file = path_ + "/file" + std::to_string(written_++);
        std::FILE *f = std::fopen(file.c_str(), "wb");
        const bool written = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (f != nullptr) {
            std::fclose(f);
        }
        if (!written) {
            throw std::runtime_error("cannot write " + file);
        }
        return file;
    }

private:
    std::string path_;
    int written_ = 0;
};

}  // namespace tarvex::support

#endif
