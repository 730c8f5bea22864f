/*
 * e2e_support.h - what the end-to-end tests share: running a program with
 * its output captured, dc-sim for one session, and the expected Big5 texts.
 * The peers themselves and scratch folders come from tests/support/peers.h.
 */
#ifndef TESTS_E2E_SUPPORT_H
#define TESTS_E2E_SUPPORT_H

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/peers.h"

namespace e2e {

using peers::DcSim;
using peers::DeadPort;
using peers::Env;
using peers::ScratchDir;

struct RunResult {
    int exitCode = -1;  // the exit status, or 128 + signal
    std::string out, err;
};

// Runs argv[0] (a path) with the current environment plus env, waits, and
// returns its status and both outputs. Killed after timeoutSeconds.
RunResult Run(const std::vector<std::string> &argv, const Env &env, int timeoutSeconds = 120);

// dc-sim for one session (--once and the options); with `none`, no data
// centre at all. *port is where the upload should go: dc-sim's port, or one
// nobody listens on. Check dc->port() != 0 before relying on it.
std::unique_ptr<DcSim> StartForOneSession(bool none, const std::vector<std::string> &options, int *port);

// Bytes of every value 0..255, CR LF and ^Z among them, repeated to length.
std::string BinaryBytes(size_t length);

std::string Sha256Hex(const std::string &bytes);

// "YYYYMMDDhhmmss" -> "YYYY-MM-DD hh:mm:ss".
std::string FormatStamp(const std::string &stamp);

// The lines of text that hold needle, in order.
std::vector<std::string> LinesWith(const std::string &text, const std::string &needle);

// The value of "<key>=<value>" on the line that starts with prefix.
std::string ValueAfter(const std::string &text, const std::string &prefix);

// The trace Tarvex prints for a reply: two lines per pair of every record.
std::string ExpectedTrace(const std::string &reply);

// The payload of record k of a record reply ("00" prefix, "<ln=N,...>").
std::string ReplyPayload(const std::string &reply, int k);

// Big5 texts, as bytes, and the summary as the user sees it.
namespace big5 {
inline const std::string kUploadDoneCaption = "\xB8\xEA\xAE\xC6\xB6\xC7\xB0\x65\xA6\xA8\xA5\x5C";
inline const std::string kConnectFailed = "\xB3\x73\xBD\x75\xA5\xA2\xB1\xD1!";
inline const std::string kErrorCaption = "\xBF\xF9\xBB\x7E";
std::string Summary(const std::string &uploadTime, const std::string &count, const std::string &size,
                    const std::string &receiveTime);
}  // namespace big5

std::string HexSpaced(const std::string &bytes);

// The cross build's bin/ (KY_WIN32_BIN), or "" outside a Wine test.
std::string Win32Bin();

// /tmp/x/data.bin -> Z:\tmp\x\data.bin (Wine maps Z: to the Unix root).
std::string WindowsPath(const std::string &unixPath);

}  // namespace e2e

#endif
