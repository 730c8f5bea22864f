// peers.cpp - children for the tests: the simulated peers and their files.
#include "tests/support/peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ky::support {

pid_t Spawn(const std::vector<std::string> &argv, const Env &env, int outFd, int errFd) {
    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        dup2(outFd, 1);
        dup2(errFd, 2);
        for (const auto &[k, v] : env) {
            setenv(k.c_str(), v.c_str(), 1);
        }
        std::vector<char *> args;
        args.reserve(argv.size() + 1);
        for (const std::string &a : argv) {
            args.push_back(const_cast<char *>(a.c_str()));
        }
        args.push_back(nullptr);
        execv(args[0], args.data());
        std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    return pid;
}

// Follows the shell's convention: a child ended by SIGTERM (15) gives 143.
int ExitCode(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

namespace {

// A file that cannot be opened reads as an empty string.
std::string ReadWhole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace

Peer::Peer(const std::string &name, std::vector<std::string> argv, const std::string &readyOption)
    : name_(name) {
    const std::string readyFile = dir_.path() + "/ready";
    argv.push_back(readyOption);
    argv.push_back(readyFile);
    int log = open((dir_.path() + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0) {
        throw std::runtime_error("cannot create the log of " + name);
    }
    pid_ = Spawn(argv, {}, log, log);
    close(log);
    // The file appears whole (written aside, then renamed) once the peer is
    // ready; a peer that ends first will never write it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (access(readyFile.c_str(), F_OK) == 0) {
            ready_ = ReadWhole(readyFile);
            ready_.resize(std::min(ready_.size(), ready_.find('\n')));
            return;
        }
        if (waitpid(pid_, &status_, WNOHANG) == pid_) {
            ended_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Peer::~Peer() { Stop(); }

// A second call returns the stored log, since pid_ is -1 by then.
const std::string &Peer::Stop() {
    if (pid_ < 0) {
        return log_;
    }
    // It may have ended by itself (dc-sim --once); SIGTERM is harmless then.
    if (!ended_) {
        kill(pid_, SIGTERM);
        waitpid(pid_, &status_, 0);
    }
    pid_ = -1;
    log_ = ReadWhole(dir_.path() + "/log") + "[" + name_ + " exit " +
           std::to_string(ExitCode(status_)) + "]\n";
    return log_;
}

std::string Peer::LogSoFar() const { return pid_ < 0 ? log_ : ReadWhole(dir_.path() + "/log"); }

std::string DcSimProgram() { return KY_DC_SIM; }

DcSim::DcSim(const std::vector<std::string> &options, const std::string &program)
    : Peer(
          "dc-sim",
          [&] {
              std::vector<std::string> argv = {program, "--port", "0"};
              argv.insert(argv.end(), options.begin(), options.end());
              return argv;
          }(),
          "--port-file") {
    // The ready file holds the port dc-sim took; anything else leaves 0,
    // which the tests take for "did not start".
    char *end = nullptr;
    const long port = std::strtol(ready().c_str(), &end, 10);
    port_ = end != ready().c_str() && *end == '\0' && port > 0 && port < 65536
                ? static_cast<int>(port)
                : 0;
}

ReaderSim::ReaderSim(const std::string &program, const std::vector<std::string> &args)
    : Peer(
          "reader-sim",
          [&] {
              std::vector<std::string> argv = {program};
              argv.insert(argv.end(), args.begin(), args.end());
              return argv;
          }(),
          "--pty-file") {}

// Port 0 in the bind lets the kernel choose, and getsockname then fills in the chosen port.
// Returns 0 on failure; the socket stays the caller's to close.
int BindFreeLoopbackPort(int fd) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        return 0;
    }
    return ntohs(a.sin_port);
}

// The socket never listens and is closed before the return, so the number belongs to a port that
// was free a moment ago.
int DeadPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int port = BindFreeLoopbackPort(fd);
    close(fd);
    return port;
}

}  // namespace ky::support
