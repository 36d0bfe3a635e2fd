// The Windows half: the module's file name, Winsock and the error mode.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <cstdlib>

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
  if (getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len) != 0 || type != SOCK_STREAM)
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

UINT consoleOutputPage = 0, consoleInputPage = 0;

// The console is the shell's too: it gets its code pages back when the program ends.
void restoreConsole() {
  if (consoleOutputPage) SetConsoleOutputCP(consoleOutputPage);
  if (consoleInputPage) SetConsoleCP(consoleInputPage);
}

}  // namespace

void startProgram() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  // Prompts go out in UTF-16; what printf writes is UTF-8, which the console then reads as such.
  consoleOutputPage = GetConsoleOutputCP();
  consoleInputPage = GetConsoleCP();
  if (consoleOutputPage || consoleInputPage) std::atexit(restoreConsole);
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = GetStdHandle(which);
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode)) SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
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

int createFile(const std::string& path) {
  return _wopen(utf16(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_NOINHERIT | _O_BINARY,
                _S_IREAD | _S_IWRITE);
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

}  // namespace platform
