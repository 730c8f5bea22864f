/*
 * e2e_support.h - what the end-to-end tests share: running a program with
 * its output captured, the stand-ins' environment, dc-sim for one session,
 * tarvex_host.exe under Wine, and the texts the hosts print.
 * The peers themselves and scratch folders come from tests/support/peers.h.
 */
#ifndef TESTS_E2E_SUPPORT_H
#define TESTS_E2E_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/peers.h"
#include "tests/support/upload_failures.h"

namespace e2e {

using ky::support::DcSim;
using ky::support::DeadPort;
using ky::support::Env;
using ky::support::ScratchDir;

struct RunResult {
    int exitCode = -1;  // the exit status, or 128 + signal
    std::string out, err;
};

// Runs argv[0] (a path) with the current environment plus env, waits for it
// (not for the end of its outputs, which go to files), and returns its
// status and both outputs. Killed after timeoutSeconds.
RunResult Run(const std::vector<std::string> &argv, const Env &env, int timeoutSeconds = 120);

// The reader's clock of every end-to-end upload (READER_SIM_CLOCK).
inline constexpr char kClock[] = "20240229235958";

// The stand-ins' environment for an upload to port on 127.0.0.1 at kClock,
// followed by extra.
Env StandInEnv(int port, const Env &extra = {});

// dc-sim for one session as a failure row asks for it: --once and the row's
// options, or no data centre at all.
struct OneSession {
    std::unique_ptr<DcSim> dc;  // nullptr: no data centre
    int port = 0;               // where the upload goes: dc-sim's, or one nobody listens on

    bool Present() const { return dc != nullptr; }
    // Whether the upload can start: dc-sim, if there is one, listens.
    bool Ready() const { return dc == nullptr || dc->port() != 0; }
    // dc-sim's log once it has stopped; "" without one.
    std::string Stop() { return dc ? dc->Stop() : ""; }
};
OneSession StartForOneSession(const ky::support::UploadFailure &row);

// Bytes of every value 0..255, CR LF and ^Z among them, repeated to length.
std::string BinaryBytes(size_t length);

std::string Sha256Hex(const std::string &bytes);

// "YYYYMMDDhhmmss" -> "YYYY-MM-DD hh:mm:ss".
std::string FormatStamp(const std::string &stamp);

// The lines of text that hold needle, in order.
std::vector<std::string> LinesWith(const std::string &text, const std::string &needle);

// The value of "<key>=<value>" on the line that starts with prefix.
std::string ValueAfter(const std::string &text, const std::string &prefix);

// The trace Tarvex prints for dc-sim's reply to a file: two lines for each
// of the pairs ln=N and id=X of the six records rc, sn, ut, rs, sz and rt, N
// the length of the record's payload. rs and sz are the count text and the
// byte count dc-sim sends back.
std::string FileReplyTrace(const std::string &rs, const std::string &sz);

// The receive time "YYYYMMDDhhmmss" of dc-sim's reply to a file, as its log
// shows the reply; "" when there is none.
std::string ReceiveTime(const std::string &reply);

// Bytes as tarvex_host.exe prints a box's texts: two hex digits a byte,
// separated by spaces.
std::string HexSpaced(const std::string &bytes);

// The cross build's bin/ (KY_WIN32_BIN), or "" outside a Wine test.
std::string Win32Bin();

// The x86-64 cross build's bin/ (KY_WIN64_BIN), or "" outside a Wine test.
std::string Win64Bin();

// tarvex_host.exe (the Windows host, from Win32Bin()) under Wine with args;
// see Run.
RunResult RunWineHost(const std::vector<std::string> &args, const Env &env, int timeoutSeconds);

// The fixture of the Wine tests: they need the cross build and a prefix.
class WineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Win32Bin().empty()) << "KY_WIN32_BIN names the cross build's bin/";
        ASSERT_NE(std::getenv("WINEPREFIX"), nullptr);
    }
};

// The fixture of the tests of 64-bit hosts, in the 64-bit prefix: they need
// the x86-64 cross build too.
class Wine64Test : public WineTest {
protected:
    void SetUp() override {
        WineTest::SetUp();
        ASSERT_FALSE(Win64Bin().empty()) << "KY_WIN64_BIN names the x86-64 cross build's bin/";
    }
};

// The environment of a program in the zh_TW locale with UTF-8 file names,
// made as the scripts make it (tools/harness.sh, zh_tw_locale: the system's
// locale, else one built once into work/locale): Wine takes the ANSI code
// page (950, Big5) from the locale's territory and the Unix file names'
// encoding from its charset. Empty, with the reason in *why, when the
// locale cannot be made.
Env TraditionalChineseLocale(const std::string &work, std::string *why);

// /tmp/x/data.bin -> Z:\tmp\x\data.bin (Wine maps Z: to the Unix root).
std::string WindowsPath(const std::string &unixPath);

}  // namespace e2e

#endif
