/*
 * reader_sim_process.h - runs reader-sim as a child process for a test: its
 * pty path once it is up, and its log of frames and answers once stopped.
 */
#ifndef TESTS_DETECT_READER_SIM_PROCESS_H
#define TESTS_DETECT_READER_SIM_PROCESS_H

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

class ReaderSimProcess {
 public:
  /* Starts `program` with `args` (mode first); Slave() is empty if it failed. */
  ReaderSimProcess(const std::string &program, const std::vector<std::string> &args) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char *> argv;
      argv.push_back(const_cast<char *>(program.c_str()));
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    fd_ = out[0];
    const std::string first = ReadLine();
    if (first.rfind("pty ", 0) == 0) slave_ = first.substr(4);
  }
  ~ReaderSimProcess() { Stop(); }

  const std::string &Slave() const { return slave_; }

  /* Stops the device and returns everything it logged after the pty line. */
  std::string Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (fd_ >= 0) {
      char chunk[512];
      ssize_t n;
      while ((n = read(fd_, chunk, sizeof chunk)) > 0) log_.append(chunk, static_cast<size_t>(n));
      close(fd_);
      fd_ = -1;
    }
    return log_;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string slave_;
  std::string log_;

  std::string ReadLine() {
    std::string line;
    char c;
    for (;;) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 10000) != 1 || read(fd_, &c, 1) != 1 || c == '\n') return line;
      line += c;
    }
  }
};

#endif /* TESTS_DETECT_READER_SIM_PROCESS_H */
