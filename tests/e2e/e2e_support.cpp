// e2e_support.cpp - process and text helpers for the e2e tests.
#include "tests/e2e/e2e_support.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include "sim/dc-sim/dc_crypto.h"

namespace e2e {

// How often Run looks whether its child has ended.
constexpr int kWaitStepMs = 10;

namespace {

// The whole of a file from its start; an unlinked temporary file holds what
// a child wrote.
std::string ReadAll(FILE *f) {
    std::string text;
    std::rewind(f);
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, n);
    }
    return text;
}

}  // namespace

// Both outputs go to files, never to pipes: the first Wine program of a
// session starts the prefix's services, which keep its standard error open
// for as long as the session lasts, so a reader waiting for the end of a
// pipe could wait for every other test. The child is waited for by its pid.
RunResult Run(const std::vector<std::string> &argv, const Env &env, int timeoutSeconds) {
    std::unique_ptr<FILE, int (*)(FILE *)> out(std::tmpfile(), std::fclose);
    std::unique_ptr<FILE, int (*)(FILE *)> err(std::tmpfile(), std::fclose);
    if (!out || !err) {
        throw std::runtime_error("tmpfile failed");
    }
    const pid_t pid = ky::support::Spawn(argv, env, fileno(out.get()), fileno(err.get()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool killed = false;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            break;
        }
        if (!killed && std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            killed = true;
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
    }
    RunResult r;
    r.out = ReadAll(out.get());
    r.err = ReadAll(err.get());
    if (killed) {
        r.err += "\n[e2e: killed after " + std::to_string(timeoutSeconds) + " s]\n";
    }
    r.exitCode = ky::support::ExitCode(status);
    return r;
}

Env StandInEnv(int port, const Env &extra) {
    Env env = {{"LUMBRA_SIM_PORT", std::to_string(port)}, {"READER_SIM_CLOCK", kClock}};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

OneSession StartForOneSession(const ky::support::UploadFailure &row) {
    OneSession s;
    s.port = DeadPort();
    if (!row.dataCentre) {
        return s;
    }
    std::vector<std::string> options = {"--once"};
    for (const std::string &o : ky::support::Words(row.dcOptions)) {
        options.push_back(o);
    }
    s.dc = std::make_unique<DcSim>(options);
    s.port = s.dc->port();
    return s;
}

std::string BinaryBytes(size_t length) {
    std::string s(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    }
    if (length >= 4) {
        s.replace(0, 4, "\r\n\x1a\0", 4);
    }
    return s;
}

std::string Sha256Hex(const std::string &bytes) {
    dcsim::Sha256Stream sha;
    sha.Update(bytes.data(), bytes.size());
    return sha.HexDigest();
}

std::string FormatStamp(const std::string &s) {
    if (s.size() < 14) {
        return "";
    }
    return s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) + " " + s.substr(8, 2) +
           ":" + s.substr(10, 2) + ":" + s.substr(12, 2);
}

std::vector<std::string> LinesWith(const std::string &text, const std::string &needle) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.find(needle) != std::string::npos) {
            lines.push_back(line);
        }
        start = end + 1;
    }
    return lines;
}

std::string ValueAfter(const std::string &text, const std::string &prefix) {
    for (const std::string &line : LinesWith(text, prefix)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            return line.substr(prefix.size());
        }
    }
    return "";
}

std::string FileReplyTrace(const std::string &rs, const std::string &sz) {
    const std::pair<std::string, const char *> records[] = {
        {"2", "rc"},
        {"6", "sn"},
        {"14", "ut"},
        {std::to_string(rs.size()), "rs"},
        {std::to_string(sz.size()), "sz"},
        {"14", "rt"},
    };
    std::string trace;
    for (const auto &[length, id] : records) {
        trace += "pTagVal[0].id=ln\npTagVal[0].value=" + length +
                 "\npTagVal[1].id=id\npTagVal[1].value=" + id + "\n";
    }
    return trace;
}

std::string ReceiveTime(const std::string &reply) {
    const std::string mark = "<ln=14,id=rt>";
    const size_t at = reply.find(mark);
    return at == std::string::npos ? "" : reply.substr(at + mark.size(), 14);
}

std::string HexSpaced(const std::string &bytes) {
    std::string hex;
    char two[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(two, sizeof two, i ? " %02x" : "%02x", static_cast<unsigned char>(bytes[i]));
        hex += two;
    }
    return hex;
}

std::string Win32Bin() {
    const char *bin = std::getenv("KY_WIN32_BIN");
    return bin ? bin : "";
}

std::string Win64Bin() {
    const char *bin = std::getenv("KY_WIN64_BIN");
    return bin ? bin : "";
}

RunResult RunWineHost(const std::vector<std::string> &args, const Env &env, int timeoutSeconds) {
    std::vector<std::string> argv = {"/usr/bin/env", "wine", Win32Bin() + "/tarvex_host.exe"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv, env, timeoutSeconds);
}

Env TraditionalChineseLocale(const std::string &work, std::string *why) {
    const RunResult r =
        Run({"/bin/bash", "-c", "work=$1; . \"$2\" && zh_tw_locale && echo \"LOCPATH=${LOCPATH-}\"",
             "zh_tw_locale", work, KY_HARNESS_SH},
            {}, 120);
    const std::vector<std::string> locpath = LinesWith(r.out, "LOCPATH=");
    if (r.exitCode != 0 || locpath.size() != 1) {
        *why = r.out + r.err;
        return {};
    }
    Env env = {{"LANG", "zh_TW.UTF-8"}, {"LC_ALL", ""}};
    if (locpath[0] != "LOCPATH=") {
        env.push_back({"LOCPATH", locpath[0].substr(std::strlen("LOCPATH="))});
    }
    return env;
}

std::string WindowsPath(const std::string &unixPath) {
    std::string p = "Z:" + unixPath;
    for (char &ch : p) {
        if (ch == '/') {
            ch = '\\';
        }
    }
    return p;
}

}  // namespace e2e
