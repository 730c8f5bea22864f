/*
 * upload_failures.h - the ways an upload can fail, once, as data: the code
 * it ends with, the box the user sees, the calls the session makes, whether
 * the link was opened (and so closed once), and how each boundary provokes
 * it.
 *
 * Every row can be run against the outside table (the recording fake, with
 * its fault wrapper); `reaches` says which further boundaries a row crosses:
 * the native stand-ins and dc-sim, Tarvex.dll under Wine, the memcheck run.
 * The shell gets the rows from upload_failure_rows. (A signature the data
 * centre cannot verify needs a key made by the test, so the native end-to-end
 * test keeps that case to itself.)
 */
#ifndef TESTS_SUPPORT_UPLOAD_FAILURES_H
#define TESTS_SUPPORT_UPLOAD_FAILURES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/upload_faults.h"

namespace ky::support {

class UploadFake;

enum class Box { kNone, kConnectFailed, kNoMemory };

// A box's caption and text, in Big5 as the call hands them over and in
// UTF-8 as the native box prints them.
struct BoxTexts {
    const char *caption;
    const char *text;
    const char *captionUtf8;
    const char *textUtf8;
};
const BoxTexts &TextsOf(Box box);

// The size text a row sends unless it says otherwise, its value, and the
// buffer the session asks the heap for: the size and ten bytes of slack.
inline constexpr char kRowSizeText[] = "64";
inline constexpr size_t kRowSize = 64;
inline constexpr size_t kBufferSlack = 10;
inline constexpr size_t kRowBuffer = kRowSize + kBufferSlack;

// The data file a row uploads. kFits holds kFittingFileLength bytes, which
// the row's buffer takes; kTooLong one byte more than the buffer holds.
enum class DataFile { kFits, kTooLong, kMissing, kDirectory, kNoPath };
inline constexpr size_t kFittingFileLength = kRowSize;
inline constexpr size_t kTooLongFileLength = kRowBuffer + 1;

enum Boundary : unsigned {
    kStandIns = 1,  // libTarvex.so over the stand-ins and dc-sim
    kWine = 2,      // Tarvex.dll under Wine
    kValgrind = 4,  // upload_host under memcheck
};

// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): in the order a row reads.
struct UploadFailure {
    const char *name = "";
    int32_t code = 0;
    Box box = Box::kNone;
    bool linked = true;   // kyConnectDC opened the link
    std::string calls;    // the session's outside calls, space-separated
    int64_t buffer = -1;  // the bytes it asks the heap for; -1: it asks none

    // Through the outside table: a call that fails, and what the fake
    // answers otherwise (nullptr: its defaults).
    UploadFault fault;
    void (*answers)(UploadFake &) = nullptr;

    // Through the stand-ins: their variables ("NAME=VALUE", space-separated),
    // dc-sim's options besides --once, whether it listens at all, and a line
    // its log must hold ("" for none).
    const char *env = "";
    const char *dcOptions = "";
    bool dataCentre = true;
    const char *dcLog = "";

    // The call's own arguments, the same at every boundary.
    DataFile file = DataFile::kFits;
    const char *size = kRowSizeText;

    unsigned reaches = 0;
};

const std::vector<UploadFailure> &UploadFailures();

// The rows that cross a boundary.
std::vector<UploadFailure> FailuresReaching(Boundary boundary);

// The path of a row's data file in dir, which is written there first when
// it holds bytes (every value 0..255 in turn); "" for kNoPath.
std::string PrepareDataFile(DataFile file, const std::string &dir);

// "a b  c" -> {"a", "b", "c"}.
std::vector<std::string> Words(const char *text);

// env as name/value pairs.
std::vector<std::pair<std::string, std::string>> EnvOf(const UploadFailure &failure);

}  // namespace ky::support

#endif
