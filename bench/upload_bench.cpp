/*
 * upload_bench - times one upload of a file through kyUploadData (a host
 * process linking libTarvex.so, over the Lumbra stand-in) against the raw
 * sender, both to one dc-sim on 127.0.0.1, and takes each process's peak
 * resident memory and CPU time from wait4(2).
 *   upload_bench DC_SIM HOST RAW_SENDER FILE RUNS
 * One warm-up round, then RUNS rounds; each round runs both, in turn first.
 * Checks that dc-sim received every upload with the file's SHA-256. Prints
 * "key=value" lines for the report.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sim/dc-sim/dc_crypto.h"
#include "tests/support/peers.h"

namespace {

struct Sample {
    double seconds;     // wall time, start to exit
    double cpuSeconds;  // user + system time of the process itself
    // Linux gives ru_maxrss in KiB; main divides by 1024 when it prints MiB.
    long maxRssKiB;
};

[[noreturn]] void Die(const std::string &why) {
    std::fprintf(stderr, "upload_bench: %s\n", why.c_str());
    std::exit(1);
}

std::string Sha256File(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    dcsim::Sha256Stream sha;
    std::vector<char> chunk(1 << 20);
    // The last, short read sets the stream's fail state but still leaves bytes in the chunk, hence
    // the gcount test. A file of 2.5 MiB gives two full chunks, then a failed read with 524288
    // bytes, then one with none, which ends the loop.
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        sha.Update(chunk.data(), static_cast<size_t>(in.gcount()));
    }
    return sha.HexDigest();
}

// Reads until every write end of the pipe is closed, then closes fd, so the caller must not close
// it again.
std::string ReadAll(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        s.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return s;
}

Sample Measure(const char *what, const std::vector<std::string> &argv,
               const ky::support::Env &env) {
    const auto t0 = std::chrono::steady_clock::now();
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        Die("pipe");
    }
    const pid_t pid = ky::support::Spawn(argv, env, out[1], out[1]);
    close(out[1]);
    const std::string output = ReadAll(out[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        Die("wait4");
    }
    const auto t1 = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        output.find("result=0\n") == std::string::npos) {
        Die(std::string(what) + " failed:\n" + output);
    }
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return {std::chrono::duration<double>(t1 - t0).count(), cpu, usage.ru_maxrss};
}

// Takes a copy, so sorting leaves the caller's order alone. {3, 1, 2} gives 2 and {4, 1, 3, 2}
// gives 2.5. The vector must not be empty; main ensures this by refusing fewer than one run.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 6) {
        Die("usage: upload_bench DC_SIM HOST RAW_SENDER FILE RUNS");
    }
    const std::string dcSim = argv[1], host = argv[2], raw = argv[3], file = argv[4];
    const int runs = std::atoi(argv[5]);
    struct stat st;
    if (stat(file.c_str(), &st) != 0 || runs < 1) {
        Die("no file " + file + " or no runs");
    }
    const std::string size = std::to_string(st.st_size);
    const std::string sha = Sha256File(file);

    ky::support::DcSim dc({"--sessions", std::to_string(2 * (runs + 1))}, dcSim);
    if (dc.port() == 0) {
        Die("dc-sim did not start:\n" + dc.Stop());
    }
    const int port = dc.port();

    const ky::support::Env env = {{"LUMBRA_SIM_PORT", std::to_string(port)},
                                  {"LUMBRA_SIM_QUIET", "1"},
                                  {"READER_SIM_CLOCK", "20240229235958"}};
    const std::vector<std::string> tarvexArgv = {host, file, size, "1"};
    const std::vector<std::string> rawArgv = {raw, std::to_string(port), file, size, "1"};
    std::vector<double> tTarvex, tRaw, ratios, cpuTarvex, cpuRaw, cpuRatios;
    std::vector<double> rssTarvex, rssRaw;
    for (int round = 0; round <= runs; ++round) {
        Sample a, b;
        if (round % 2) {
            a = Measure("kyUploadData", tarvexArgv, env);
            b = Measure("raw_sender", rawArgv, env);
        } else {
            b = Measure("raw_sender", rawArgv, env);
            a = Measure("kyUploadData", tarvexArgv, env);
        }
        if (round == 0) {
            continue;  // warm-up: page cache, dc-sim's buffers
        }
        tTarvex.push_back(a.seconds);
        tRaw.push_back(b.seconds);
        ratios.push_back(a.seconds / b.seconds);
        cpuTarvex.push_back(a.cpuSeconds);
        cpuRaw.push_back(b.cpuSeconds);
        cpuRatios.push_back(a.cpuSeconds / b.cpuSeconds);
        rssTarvex.push_back(static_cast<double>(a.maxRssKiB));
        rssRaw.push_back(static_cast<double>(b.maxRssKiB));
    }

    const std::string dcLog = dc.Stop();
    const std::string want = "file: " + size + " bytes sha256=" + sha;
    size_t received = 0;
    for (size_t at = dcLog.find(want); at != std::string::npos; at = dcLog.find(want, at + 1)) {
        ++received;
    }
    if (received != static_cast<size_t>(2 * (runs + 1))) {
        Die("dc-sim did not receive every upload whole:\n" + dcLog);
    }

    const double mib = static_cast<double>(st.st_size) / (1 << 20);
    std::printf("file_mib=%.0f\nruns=%d\n", mib, runs);
    std::printf("raw_s=%.3f\ntarvex_s=%.3f\n", Median(tRaw), Median(tTarvex));
    std::printf("raw_mib_s=%.0f\ntarvex_mib_s=%.0f\n", mib / Median(tRaw), mib / Median(tTarvex));
    std::printf("ratio_median=%.3f\nratio_min=%.3f\nratio_max=%.3f\n", Median(ratios),
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    std::printf("raw_cpu_s=%.3f\ntarvex_cpu_s=%.3f\ncpu_ratio_median=%.3f\n", Median(cpuRaw),
                Median(cpuTarvex), Median(cpuRatios));
    std::printf("tarvex_rss_mib=%.1f\nraw_rss_mib=%.1f\n",
                *std::max_element(rssTarvex.begin(), rssTarvex.end()) / 1024,
                *std::max_element(rssRaw.begin(), rssRaw.end()) / 1024);
    std::printf("rss_bound_mib=%.0f\n", mib + 16);
    return 0;
}
