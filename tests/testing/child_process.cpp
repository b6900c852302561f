#include "testing/child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void put(int fd) {
  char byte = 1;
  while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
  }
}

bool take(int fd) {
  char byte = 0;
  ssize_t n;
  while ((n = ::read(fd, &byte, 1)) < 0 && errno == EINTR) {
  }
  return n == 1;
}

}  // namespace

ChildProcess::ChildProcess(const std::function<int(ChildProcess&)>& body) {
  if (::pipe(up_) != 0 || ::pipe(down_) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    close_fd(up_[0]);
    close_fd(down_[1]);
    int rc = 125;
    try {
      rc = body(*this);
    } catch (...) {
      rc = 125;
    }
    ::_exit(rc);
  }
  close_fd(up_[1]);
  close_fd(down_[0]);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && status_ < 0) kill();
  close_fd(up_[0]);
  close_fd(down_[1]);
}

int ChildProcess::wait() {
  if (pid_ <= 0) return -1;
  if (status_ >= 0) return status_;
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  if (got != pid_) return -1;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

bool ChildProcess::finished() {
  if (pid_ <= 0 || status_ >= 0) return true;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

int ChildProcess::kill() {
  if (pid_ > 0 && status_ < 0) ::kill(pid_, SIGKILL);
  return wait();
}

void ChildProcess::signal_parent() {
  put(up_[1]);
}

bool ChildProcess::wait_for_parent() {
  return take(down_[0]);
}

void ChildProcess::signal_child() {
  put(down_[1]);
}

bool ChildProcess::wait_for_child() {
  return take(up_[0]);
}
