/*
 * peers.h - starting the simulated peers from C++ (the e2e and robustness
 * tests, the probe tests, the upload benchmark), the same way the scripts
 * do with tools/harness.sh: each simulator is asked to write a file once it is
 * ready (dc-sim --port-file, reader-sim --pty-file) and is ready when that
 * file appears. Its log goes to a file of its own, read when it is stopped.
 */
#ifndef TESTS_SUPPORT_PEERS_H
#define TESTS_SUPPORT_PEERS_H

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace ky::support {

using Env = std::vector<std::pair<std::string, std::string>>;

// Forks and execs argv[0] (a path) with env added to the environment; the
// child's stdout goes to outFd and its stderr to errFd (they may be one).
// Throws std::runtime_error if it cannot fork.
pid_t Spawn(const std::vector<std::string> &argv, const Env &env, int outFd, int errFd);

// A wait status as a shell shows it: the exit code, or 128 + the signal.
int ExitCode(int status);

// A simulator run as a child, ready once it has written its ready file.
class Peer {
public:
    ~Peer();
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    // Stops it (SIGTERM) if it still runs and returns all it logged, with a
    // last line "[<name> exit N]".
    const std::string &Stop();

    // What it has logged so far, while it runs (once stopped: all of it).
    std::string LogSoFar() const;

protected:
    // Starts argv with readyOption PATH added and waits up to 30 s for PATH;
    // ready() is then its first line, or "" if the peer ended or never wrote it.
    Peer(const std::string &name, std::vector<std::string> argv, const std::string &readyOption);
    const std::string &ready() const { return ready_; }

private:
    std::string name_;
    ScratchDir dir_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
    std::string ready_, log_;
};

// The build's dc-sim.
std::string DcSimProgram();

// dc-sim on a free port of 127.0.0.1 with the given options.
class DcSim : public Peer {
public:
    explicit DcSim(const std::vector<std::string> &options,
                   const std::string &program = DcSimProgram());
    // 0 if it did not start.
    int port() const { return port_; }

private:
    int port_ = 0;
};

// reader-sim on a pty: args are its mode and options.
class ReaderSim : public Peer {
public:
    ReaderSim(const std::string &program, const std::vector<std::string> &args);
    // The slave side of its pty; empty if it did not start.
    const std::string &Slave() const { return ready(); }
};

// Binds the socket fd to a free port of 127.0.0.1 and returns it; 0 if
// that failed.
int BindFreeLoopbackPort(int fd);

// A port on 127.0.0.1 with nobody listening (taken, then released).
int DeadPort();

}  // namespace ky::support

#endif
