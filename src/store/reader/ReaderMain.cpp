// The Access reader process: opens one file with libmdb and answers the program's frames.
// It runs apart from the program because libmdb may crash, loop or print on damaged files.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ReaderSession.h"

namespace {

using namespace store::detail::reader;

bool readAll(int fd, void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool send(char kind, const std::string& payload) {
  std::string frame(1, kind);
  putU32(frame, static_cast<uint32_t>(payload.size()));
  frame += payload;
  return writeAll(kAnswerFd, frame.data(), frame.size());
}

}  // namespace

int main() {
  Session session;
  for (;;) {
    char kind;
    uint32_t len;
    if (!readAll(kCommandFd, &kind, 1) || !readAll(kCommandFd, &len, 4) || len > kMaxFrame) return 0;
    std::string payload(len, '\0');
    if (len && !readAll(kCommandFd, payload.data(), len)) return 0;
    try {
      bool ok = true;
      if (kind == kOpen) {
        session.open(payload);
        ok = send(kOk, {});
      } else if (kind == kQuery) {
        std::vector<std::string> words;
        size_t from = 0;
        for (size_t p = payload.find('\0'); ; p = payload.find('\0', from)) {
          words.push_back(payload.substr(from, p == std::string::npos ? std::string::npos : p - from));
          if (p == std::string::npos) break;
          from = p + 1;
        }
        ok = send(kColumns, session.query(words));
      } else if (kind == kNext) {
        ok = send(kRows, session.next());
      } else {
        ok = send(kFailed, "[HY000] Pedido desconhecido.");
      }
      if (!ok) return 0;
    } catch (const Failure& f) {
      if (!send(kFailed, f.what)) return 0;
    } catch (const std::exception&) {
      if (!send(kFailed, "[HY000] O ficheiro não pôde ser lido.")) return 0;
    }
  }
}
