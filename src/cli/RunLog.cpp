// Writing the --log file's CSV lines, each flushed before the next row.
#include "RunLog.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Platform.h"

namespace cli {

std::string csvField(const std::string& value) {
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

RunLog::~RunLog() {
  if (fd_ >= 0) ::close(fd_);
}

bool RunLog::open(const std::string& path, std::string* err) {
  fd_ = platform::createFile(path);
  if (fd_ < 0) {
    *err = "não é possível escrever o registo " + path + ": " + std::strerror(errno);
    return false;
  }
  write("ficheiro,tipo,numero,ano,resultado\n");
  return true;
}

void RunLog::row(const std::string& file, const std::string& tipo, const std::string& numero,
                 const std::string& ano, const char* result) {
  if (fd_ < 0) return;
  write(csvField(file) + ',' + csvField(tipo) + ',' + csvField(numero) + ',' + csvField(ano) + ',' +
        result + '\n');
}

// One write per line: the kernel holds it even if the program is killed right after.
void RunLog::write(const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace cli
