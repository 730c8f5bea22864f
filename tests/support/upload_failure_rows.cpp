/*
 * upload_failure_rows - prints the upload failures that reach a boundary,
 * for the shell scripts, one row a line, fields separated by '|':
 *   name|code|file|size|dc|env|dc options
 * file is "bytes:N" (a data file of N bytes), "missing", "directory" or
 * "none" (no path); dc is "dc" when dc-sim must listen, "none" when nobody
 * may. env and the options are space-separated.
 *   upload_failure_rows stand-ins|wine|valgrind
 * Exits 1 when the boundary is unknown or no row reaches it.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/upload_failures.h"

using ky::support::Boundary;
using ky::support::DataFile;
using ky::support::UploadFailure;

namespace {

std::string FileField(DataFile file) {
    switch (file) {
    case DataFile::kFits:
        return "bytes:" + std::to_string(ky::support::kFittingFileLength);
    case DataFile::kTooLong:
        return "bytes:" + std::to_string(ky::support::kTooLongFileLength);
    case DataFile::kMissing:
        return "missing";
    case DataFile::kDirectory:
        return "directory";
    case DataFile::kNoPath:
        break;
    }
    return "none";
}

}  // namespace

int main(int argc, char **argv) {
    const char *name = argc == 2 ? argv[1] : "";
    Boundary boundary;
    if (std::strcmp(name, "stand-ins") == 0) {
        boundary = ky::support::kStandIns;
    } else if (std::strcmp(name, "wine") == 0) {
        boundary = ky::support::kWine;
    } else if (std::strcmp(name, "valgrind") == 0) {
        boundary = ky::support::kValgrind;
    } else {
        std::fprintf(stderr, "usage: upload_failure_rows stand-ins|wine|valgrind\n");
        return 1;
    }
    const auto rows = ky::support::FailuresReaching(boundary);
    for (const UploadFailure &f : rows) {
        std::printf("%s|%d|%s|%s|%s|%s|%s\n", f.name, static_cast<int>(f.code),
                    FileField(f.file).c_str(), f.size, f.dataCentre ? "dc" : "none", f.env,
                    f.dcOptions);
    }
    return rows.empty() ? 1 : 0;
}
