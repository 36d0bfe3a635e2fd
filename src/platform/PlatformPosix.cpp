// The Linux half: /proc, prctl and fstat.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "Platform.h"

namespace platform {

std::string programPath() {
  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
}

void startProgram() { ::prctl(PR_SET_DUMPABLE, 0); }

void finishOutput() {
  std::fflush(stdout);
  std::fflush(stderr);
}

bool writeToConsole(const std::string&) { return false; }

std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::filesystem::path path(const std::string& text) { return text; }

std::string text(const std::filesystem::path& path) { return path.string(); }

bool readable(const std::filesystem::path& path) { return ::access(path.c_str(), R_OK) == 0; }

bool fileId(const std::string& path, FileId* id) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  *id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

bool fileId(int fd, FileId* id, bool* regular) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  *id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  *regular = S_ISREG(st.st_mode);
  return true;
}

int openForWriting(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
}

bool truncate(int fd) { return ::ftruncate(fd, 0) == 0; }

long long writeAt(int fd, const char* data, size_t size, long long offset) {
  return ::pwrite(fd, data, size, static_cast<off_t>(offset));
}

bool sync(int fd) { return ::fsync(fd) == 0; }

std::vector<OpenSocket> tcpSockets() {
  std::vector<OpenSocket> out;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    int fd = std::atoi(e->d_name);
    struct stat st;
    int type = 0, domain = 0;
    socklen_t len = sizeof type;
    if (fd <= 2 || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) continue;
    len = sizeof domain;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0 ||
        (domain != AF_INET && domain != AF_INET6))
      continue;
    out.push_back({fd, static_cast<uint64_t>(st.st_ino)});
  }
  ::closedir(dir);
  return out;
}

void shutDown(const OpenSocket& socket) {
  struct stat st;
  int fd = static_cast<int>(socket.handle);
  if (::fstat(fd, &st) == 0 && st.st_ino == socket.identity) ::shutdown(fd, SHUT_RDWR);
}

namespace {

bool addressText(const sockaddr* a, std::string* text, int* port) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (a->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(a);
    *port = ntohs(v4->sin_port);
    if (!::inet_ntop(AF_INET, &v4->sin_addr, buf, sizeof buf)) return false;
  } else if (a->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(a);
    *port = ntohs(v6->sin6_port);
    const bool mapped = IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr);
    if (!::inet_ntop(mapped ? AF_INET : AF_INET6,
                     mapped ? &v6->sin6_addr.s6_addr[12] : &v6->sin6_addr.s6_addr[0], buf,
                     sizeof buf))
      return false;
  } else {
    return false;
  }
  *text = buf;
  return true;
}

}  // namespace

bool peerOf(const OpenSocket& socket, std::string* address, int* port) {
  struct stat st;
  int fd = static_cast<int>(socket.handle);
  if (::fstat(fd, &st) != 0 || st.st_ino != socket.identity) return false;
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
         addressText(reinterpret_cast<sockaddr*>(&peer), address, port);
}

std::vector<std::string> addressesOf(const std::string& host) {
  std::vector<std::string> out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return out;
  for (addrinfo* a = found; a; a = a->ai_next) {
    std::string text;
    int port = 0;
    if (addressText(a->ai_addr, &text, &port)) out.push_back(text);
  }
  ::freeaddrinfo(found);
  return out;
}

}  // namespace platform
