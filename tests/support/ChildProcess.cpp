// Starting a test's program with its environment and input, and collecting its outputs.
#include "ChildProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace support {

namespace {
// Runs a program with its standard streams redirected to files in a temporary directory, so a test
// can supply all input up front and read the outputs after the end, with no pipe to fill up. The
// constructor writes the input and forks; wait() reaps the child and keeps its status, and out()
// and err() read the files back. runProgram chains these steps. freePort and waitForListener serve
// programs that talk over the loopback address.
std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env,
                           const std::string& input) {
  { std::ofstream(io_.file("in")) << input; }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setsid();
    int in = ::open(io_.file("in").c_str(), O_RDONLY);
    int out = ::open(io_.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(io_.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::unsetenv("IMPORTA_PASSWORD");
    for (auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() {
  // A child already collected has pid_ at -1, so a pid the system may have given to another
  // process since is not signalled.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

int ChildProcess::wait() {
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Marks the child as collected: a second wait() returns the kept status instead of waiting
    // again.
    pid_ = -1;
  }
  return status_;
}

void ChildProcess::kill(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

std::string ChildProcess::out() const { return slurp(io_.file("out")); }
std::string ChildProcess::err() const { return slurp(io_.file("err")); }

Result runProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, const std::string& input) {
  ChildProcess p(program, args, env, input);
  Result r;
  r.status = p.wait();
  r.out = p.out();
  r.err = p.err();
  return r;
}

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // sin_port stays 0, so bind lets the kernel choose a free port, which getsockname then reads
  // back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool waitForListener(int port) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    // Each try takes a new socket, since one whose connect failed cannot portably be used again.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace support
