// The Windows half: the module's file name, Winsock and the error mode.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>
// clang-format on

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <tuple>

#include "Addresses.h"
#include "Platform.h"
#include "WindowsText.h"

namespace platform {

namespace {

// Handle values are multiples of four; a process holds a few hundred, far below this.
constexpr uintptr_t kHandlesLookedAt = 1 << 14;

// The local and the peer port: what a socket given the same handle later is unlikely to share.
bool socketIdentity(SOCKET s, uint64_t* identity) {
  int type = 0;
  int len = sizeof type;
  if (getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len) != 0 ||
      type != SOCK_STREAM)
    return false;
  sockaddr_storage local{}, peer{};
  int localLen = sizeof local, peerLen = sizeof peer;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
      (local.ss_family != AF_INET && local.ss_family != AF_INET6))
    return false;
  if (getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) return false;
  auto port = [](const sockaddr_storage& a) -> uint64_t {
    return a.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port)
                                  : ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  };
  *identity = port(local) << 16 | port(peer);
  return true;
}

}  // namespace

std::string programPath() {
  wchar_t self[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, self, sizeof self / sizeof self[0]);
  return n > 0 && n < sizeof self / sizeof self[0] ? utf8(self, n) : std::string();
}

namespace {

// What the program prints to a console goes through a pipe to a thread that writes it in
// UTF-16, which a console shows whatever its code page; UTF-8 written as bytes comes out garbled.
// Standard output and error share the pipe when both are the console, so their lines keep
// their order.
struct ConsoleRelay {
  HANDLE console = INVALID_HANDLE_VALUE;
  HANDLE writeEnd = INVALID_HANDLE_VALUE;  // for the terminal's own prompts
  std::vector<int> fds;                    // the C runtime's descriptors on the pipe
  std::thread thread;
};
ConsoleRelay* consoleRelay = nullptr;

bool isConsole(HANDLE h) {
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
}

// How much of the text ends on a whole UTF-8 character; the rest waits for its next bytes.
size_t wholeCharacters(const std::string& text) {
  const size_t n = text.size();
  size_t continuation = 0;
  while (continuation < 3 && continuation < n &&
         (static_cast<unsigned char>(text[n - 1 - continuation]) & 0xC0) == 0x80)
    ++continuation;
  if (continuation == n) return n;
  const unsigned char lead = static_cast<unsigned char>(text[n - 1 - continuation]);
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return length > continuation + 1 ? n - continuation - 1 : n;
}

void relay(HANDLE from, HANDLE console) {
  std::string pending;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    pending.append(buffer, got);
    const size_t whole = wholeCharacters(pending);
    std::wstring text = utf16(pending.substr(0, whole));
    DWORD written = 0;
    WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    pending.erase(0, whole);
  }
  CloseHandle(from);
}

HANDLE duplicate(HANDLE h) {
  HANDLE copy = nullptr;
  return DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)
             ? copy
             : INVALID_HANDLE_VALUE;
}

void startConsoleRelay() {
  // Copies first: moving the C runtime's descriptors onto the pipe closes the handles they had.
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
  out = isConsole(out) ? duplicate(out) : INVALID_HANDLE_VALUE;
  err = isConsole(err) ? duplicate(err) : INVALID_HANDLE_VALUE;
  if (out == INVALID_HANDLE_VALUE && err == INVALID_HANDLE_VALUE) return;
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) return;
  auto* r = new ConsoleRelay;
  r->console = out != INVALID_HANDLE_VALUE ? out : err;
  r->writeEnd = writeEnd;
  for (auto [fd, which, console] :
       {std::tuple{1, STD_OUTPUT_HANDLE, out}, std::tuple{2, STD_ERROR_HANDLE, err}}) {
    if (console == INVALID_HANDLE_VALUE) continue;
    int pipeFd = _open_osfhandle(reinterpret_cast<intptr_t>(duplicate(writeEnd)), _O_TEXT);
    if (pipeFd >= 0 && _dup2(pipeFd, fd) == 0) r->fds.push_back(fd);
    if (pipeFd >= 0) _close(pipeFd);
    // The C runtime points the standard handle at the pipe; the program's own checks of the
    // console must still find the console.
    SetStdHandle(which, console);
  }
  DWORD mode = 0;
  if (GetConsoleMode(r->console, &mode))
    SetConsoleMode(r->console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  r->thread = std::thread(relay, readEnd, r->console);
  consoleRelay = r;
  std::atexit(finishOutput);
}

}  // namespace

void startProgram() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  startConsoleRelay();
}

bool writeToConsole(const std::string& text) {
  if (!consoleRelay) return false;
  DWORD written = 0;
  WriteFile(consoleRelay->writeEnd, text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
  return true;
}

void finishOutput() {
  std::fflush(stdout);
  std::fflush(stderr);
  ConsoleRelay* r = consoleRelay;
  if (!r) return;
  consoleRelay = nullptr;
  // Every writer of the pipe closed, the relay reads it to its end and stops.
  for (int fd : r->fds) _close(fd);
  CloseHandle(r->writeEnd);
  r->thread.join();
  delete r;
}

std::vector<std::string> arguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) return {argv, argv + argc};
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(utf8(std::wstring(wide[i])));
  LocalFree(wide);
  return out;
}

std::filesystem::path path(const std::string& text) { return std::filesystem::path(utf16(text)); }

std::string text(const std::filesystem::path& path) { return utf8(path.wstring()); }

bool readable(const std::filesystem::path& path) { return _waccess(path.c_str(), 4) == 0; }

namespace {

bool handleId(HANDLE h, FileId* id, bool* regular) {
  BY_HANDLE_FILE_INFORMATION info;
  if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return false;
  *id = {info.dwVolumeSerialNumber,
         static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
  if (regular)
    *regular =
        GetFileType(h) == FILE_TYPE_DISK && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  return true;
}

int errnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

}  // namespace

bool fileId(const std::string& path, FileId* id) {
  // Opened for no access at all: a file another program holds open is still known.
  HANDLE h =
      CreateFileW(utf16(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  bool ok = handleId(h, id, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return ok;
}

bool fileId(int fd, FileId* id, bool* regular) {
  return handleId(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), id, regular);
}

int openForWriting(const std::string& path) {
  return _wopen(utf16(path).c_str(), _O_WRONLY | _O_CREAT | _O_NOINHERIT | _O_BINARY,
                _S_IREAD | _S_IWRITE);
}

bool truncate(int fd) { return _chsize_s(fd, 0) == 0; }

long long writeAt(int fd, const char* data, size_t size, long long offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD written = 0;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  // A synchronous handle moves its position with the write: put back where appending goes on.
  LARGE_INTEGER zero{}, position{};
  SetFilePointerEx(h, zero, &position, FILE_CURRENT);
  BOOL ok = WriteFile(h, data, static_cast<DWORD>(size), &written, &at);
  SetFilePointerEx(h, position, nullptr, FILE_BEGIN);
  if (!ok) {
    errno = errnoOf(GetLastError());
    return -1;
  }
  return written;
}

bool sync(int fd) {
  if (FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(fd)))) return true;
  errno = errnoOf(GetLastError());
  return false;
}

std::vector<OpenSocket> tcpSockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  std::vector<OpenSocket> out;
  if (!started) return out;
  for (uintptr_t h = 4; h < kHandlesLookedAt; h += 4) {
    uint64_t identity = 0;
    if (socketIdentity(static_cast<SOCKET>(h), &identity))
      out.push_back({static_cast<intptr_t>(h), identity});
  }
  return out;
}

void shutDown(const OpenSocket& socket) {
  uint64_t identity = 0;
  SOCKET s = static_cast<SOCKET>(socket.handle);
  if (socketIdentity(s, &identity) && identity == socket.identity) shutdown(s, SD_BOTH);
}

bool peerOf(const OpenSocket& socket, std::string* address, int* port) {
  uint64_t identity = 0;
  SOCKET s = static_cast<SOCKET>(socket.handle);
  if (!socketIdentity(s, &identity) || identity != socket.identity) return false;
  sockaddr_storage peer{};
  int len = sizeof peer;
  return getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
         detail::addressText(reinterpret_cast<sockaddr*>(&peer), address, port);
}

}  // namespace platform
