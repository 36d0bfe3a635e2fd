// Writing the --log file's CSV lines: each on disk before the next step, pending ones settled in
// place.
#include "RunLog.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cli {

static_assert(std::char_traits<char>::length(RunLog::kPending) ==
                  std::char_traits<char>::length(RunLog::kInserted),
              "a pending result is settled by one write of the same length");

std::string csvField(const std::string& value) {
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

namespace {

bool isOneOf(const FileId& file, const std::vector<FileId>& sources) {
  for (const FileId& s : sources)
    if (s.device == file.device && s.inode == file.inode) return true;
  return false;
}

std::string line(const std::string& file, const std::string& tipo, const std::string& numero,
                 const std::string& ano) {
  return csvField(file) + ',' + csvField(tipo) + ',' + csvField(numero) + ',' + csvField(ano) + ',';
}

}  // namespace

RunLog::~RunLog() {
  if (fd_ >= 0) ::close(fd_);
}

RunLog::Opened RunLog::open(const std::string& path, const std::vector<FileId>& sources,
                            std::string* err) {
  path_ = path;
  const std::string sourceText = "o registo " + path + " é um dos ficheiros a importar";
  FileId file;
  if (fileId(path, &file) && isOneOf(file, sources)) {
    *err = sourceText;
    return Opened::IsSource;
  }
  // Opened without emptying it, and looked at once more: the path may have changed since.
  fd_ = platform::openForWriting(path);
  if (fd_ < 0 || !fileId(fd_, &file, &seekable_)) {
    fail(errno);
    *err = failure_;
    return Opened::Failed;
  }
  if (isOneOf(file, sources)) {
    ::close(fd_);
    fd_ = -1;
    *err = sourceText;
    return Opened::IsSource;
  }
  if ((seekable_ && !platform::truncate(fd_)) || !write("ficheiro,tipo,numero,ano,resultado\n")) {
    if (failure_.empty()) fail(errno);
    *err = failure_;
    return Opened::Failed;
  }
  return Opened::Ok;
}

bool RunLog::pending(const std::string& file, const std::string& tipo, const std::string& numero,
                     const std::string& ano) {
  if (fd_ < 0 || !seekable_) return failure_.empty();
  std::string text = line(file, tipo, numero, ano);
  const off_t resultAt = size_ + static_cast<off_t>(text.size());
  if (!write(text + kPending + '\n')) return false;
  pending_.push_back({tipo, numero, ano, resultAt});
  return true;
}

bool RunLog::row(const std::string& file, const std::string& tipo, const std::string& numero,
                 const std::string& ano, const char* result) {
  if (fd_ < 0) return failure_.empty();
  if (!pending_.empty() && pending_.front().tipo == tipo && pending_.front().numero == numero &&
      pending_.front().ano == ano) {
    const off_t at = pending_.front().resultAt;
    pending_.pop_front();
    // A row that failed keeps "pendente": a stalled or lost statement may still have written it.
    // One written alone after its statement was refused is settled in place like any other: the
    // line cannot grow there, and the summary counts those statements.
    if (std::strcmp(result, kInserted) != 0 && std::strcmp(result, kInsertedAlone) != 0)
      return failure_.empty();
    const size_t n = std::strlen(kInserted);
    for (;;) {
      long long w = platform::writeAt(fd_, kInserted, n, at);
      if (w < 0 && errno == EINTR) continue;
      if (w != static_cast<long long>(n)) return fail(w < 0 ? errno : ENOSPC);
      return true;
    }
  }
  return write(line(file, tipo, numero, ano) + result + '\n');
}

bool RunLog::close() {
  if (fd_ < 0) return failure_.empty();
  // A file system may keep its errors for the end (a network share, a quota).
  if (seekable_ && !platform::sync(fd_) && failure_.empty()) fail(errno);
  if (::close(fd_) != 0 && failure_.empty()) fail(errno);
  fd_ = -1;
  return failure_.empty();
}

// One write per line: the kernel holds it even if the program is killed right after.
bool RunLog::write(const std::string& text) {
  if (!failure_.empty()) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : ENOSPC);
    done += static_cast<size_t>(n);
  }
  size_ += static_cast<off_t>(text.size());
  return true;
}

bool RunLog::fail(int err) {
  if (failure_.empty())
    failure_ = "não é possível escrever o registo " + path_ + ": " + std::strerror(err);
  return false;
}

}  // namespace cli
