// The Linux half: /proc, prctl and fstat.
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "Addresses.h"
#include "Platform.h"

namespace platform {

// Answers the platform interface with Linux system calls; texts and paths pass through without
// conversion. Sockets are found by walking the process's own descriptor table, and each is listed
// with its inode number. shutDown and peerOf compare that inode again before using the descriptor,
// since a closed number may already stand for something else.
std::string programPath() {
  char self[PATH_MAX];
  // readlink writes no terminating zero: the length it returns bounds the string.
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
  // Without O_TRUNC the old content stays until truncate() is called; O_NOCTTY keeps a path that
  // names a terminal from becoming the controlling one.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
}

bool truncate(int fd) { return ::ftruncate(fd, 0) == 0; }

long long writeAt(int fd, const char* data, size_t size, long long offset) {
  // pwrite may write fewer bytes than asked, so the caller has to compare the result with size.
  return ::pwrite(fd, data, size, static_cast<off_t>(offset));
}

bool sync(int fd) { return ::fsync(fd) == 0; }

std::vector<OpenSocket> tcpSockets() {
  std::vector<OpenSocket> out;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    // The entries "." and ".." parse as 0, so the test below drops them together with the standard
    // streams.
    int fd = std::atoi(e->d_name);
    struct stat st;
    int type = 0, domain = 0;
    socklen_t len = sizeof type;
    if (fd <= 2 || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) continue;
    // getsockopt overwrites len with the size it returned, so it is set again for each call.
    len = sizeof domain;
    // Unix-domain sockets can be stream sockets too; only the two IP families pass.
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
  // The descriptor stays open after the shutdown; closing it is left to its owner.
  if (::fstat(fd, &st) == 0 && st.st_ino == socket.identity) ::shutdown(fd, SHUT_RDWR);
}

bool peerOf(const OpenSocket& socket, std::string* address, int* port) {
  struct stat st;
  int fd = static_cast<int>(socket.handle);
  if (::fstat(fd, &st) != 0 || st.st_ino != socket.identity) return false;
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  // A socket without a connected peer fails here and gives false.
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
         detail::addressText(reinterpret_cast<sockaddr*>(&peer), address, port);
}

}  // namespace platform
