// The Access reader process: opens one file with libmdb and answers the program's frames.
// It runs apart from the program because libmdb may crash, loop or print on damaged files.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ReaderProtocol.h"
#include "SourceFile.h"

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

std::string frame(char kind, const std::string& payload) {
  std::string f(1, kind);
  putU32(f, static_cast<uint32_t>(payload.size()));
  f += payload;
  return f;
}

// Writes a whole frame; a full pipe is waited on, watching the command pipe meanwhile so that
// a request arriving mid-stream is seen. False when the program has gone.
bool writeFrame(const std::string& f, bool* requestWaiting) {
  const char* p = f.data();
  size_t n = f.size();
  while (n > 0) {
    ssize_t w = ::write(kAnswerFd, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN) return false;
    struct pollfd fds[2] = {{kAnswerFd, POLLOUT, 0}, {kCommandFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return false;
    if (fds[0].revents & (POLLERR | POLLHUP)) return false;
    if (fds[1].revents & (POLLIN | POLLHUP)) *requestWaiting = true;
  }
  return true;
}

bool requestWaiting() {
  struct pollfd fd = {kCommandFd, POLLIN, 0};
  return ::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLIN | POLLHUP));
}

bool send(char kind, const std::string& payload) {
  bool ignored = false;
  return writeFrame(frame(kind, payload), &ignored);
}

// The rows of the query just answered, frame after frame, until its end, its error, or a
// request from the program. The pipe's room is the only read-ahead: memory stays one batch.
bool stream(SourceFile& source) {
  bool waiting = false;
  for (;;) {
    std::string f;
    bool end = false;
    try {
      std::string rows = source.next();
      end = rows[0] != 0;
      f = frame(kRows, rows);
    } catch (const Failure& e) {
      f = frame(kFailed, e.what);
      end = true;
    } catch (const std::exception&) {
      f = frame(kFailed, "[HY000] O ficheiro não pôde ser lido.");
      end = true;
    }
    if (!writeFrame(f, &waiting)) return false;
    if (end) return true;
    if (waiting || requestWaiting()) return send(kCancelled, {});
  }
}

// The rows are read batch by batch exactly as for the stream, so a damaged one fails here too.
bool countRest(SourceFile& source) {
  constexpr int kBatchesPerSign = 64;
  uint64_t count = 0;
  for (int batches = 1;; ++batches) {
    std::string rows = source.next();
    uint32_t n;
    std::memcpy(&n, rows.data() + 1, 4);
    count += n;
    std::string c;
    putU64(c, count);
    if (rows[0] != 0) return send(kCount, c);
    if (batches % kBatchesPerSign == 0 && !send(kCounting, c)) return false;
  }
}

}  // namespace

int main() {
  // A program that has gone makes the next write fail, and the loop ends on that.
  ::signal(SIGPIPE, SIG_IGN);
  // Writes must never block unseen: a full pipe is waited on with the command pipe in view.
  ::fcntl(kAnswerFd, F_SETFL, ::fcntl(kAnswerFd, F_GETFL) | O_NONBLOCK);
  SourceFile source;
  for (;;) {
    char kind;
    uint32_t len;
    if (!readAll(kCommandFd, &kind, 1) || !readAll(kCommandFd, &len, 4) || len > kMaxFrame)
      return 0;
    std::string payload(len, '\0');
    if (len && !readAll(kCommandFd, payload.data(), len)) return 0;
    try {
      bool ok = true;
      if (kind == kOpen) {
        source.open(payload);
        ok = send(kOk, {});
      } else if (kind == kQuery) {
        std::vector<std::string> words;
        size_t from = 0;
        for (size_t p = payload.find('\0');; p = payload.find('\0', from)) {
          words.push_back(
              payload.substr(from, p == std::string::npos ? std::string::npos : p - from));
          if (p == std::string::npos) break;
          from = p + 1;
        }
        ok = send(kColumns, source.query(words)) && stream(source);
      } else if (kind == kCountRest) {
        ok = countRest(source);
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
