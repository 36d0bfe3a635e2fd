#pragma once

// Store-private: the frames between the program and its Access reader process.
// A frame is one kind byte, a 32-bit little-endian length and that many bytes.

#include <cstdint>
#include <cstring>
#include <string>

namespace store::detail::reader {

// Program to reader.
inline constexpr char kOpen = 'O';  // the file's path
// Table name, then the wanted column names; NUL-separated. Its kColumns answer is followed by
// the table's rows, streamed unasked while the pipe has room: kRows frames, the last one marked,
// or a kFailed at the row that failed. A request sent during the stream ends it with kCancelled
// after the frame being written, then is answered.
inline constexpr char kQuery = 'Q';
// Counts the rest of the open query's rows inside the reader, each still read and checked;
// answered with kCounting frames while it walks (the program's deadline sees them) and then
// kCount, both a u64 count.
inline constexpr char kCountRest = 'N';

// Reader to program.
inline constexpr char kOk = 'K';
inline constexpr char kFailed = 'E';     // a description, most opening with "[SQLSTATE] "
inline constexpr char kColumns = 'C';    // u16 count, then per column a u16-long name
inline constexpr char kRows = 'R';       // u8 last batch, u32 count, then the values row by row
inline constexpr char kCancelled = 'Z';  // a stream ended early because a request came
inline constexpr char kCounting = 'P';
inline constexpr char kCount = 'T';

// Value tags inside a row.
enum Tag : uint8_t {
  kNull = 0,
  kBool,
  kInt16,
  kInt32,
  kFloat,
  kDouble,
  kCurrency,
  kDate,
  kText,
  kBinary,
  kDecimal  // u8 scale, then the 17 bytes as stored: sign byte, 128-bit magnitude
};

inline constexpr size_t kDecimalBytes = 17;

/// A Jet 3 text column in a code page libmdb would read as another one.
inline std::string jet3CodePageText(int codePage, const std::string& column) {
  return "[HY000] Ficheiro do Access 97 com a página de código " + std::to_string(codePage) +
         " na coluna '" + column + "' não suportado: só a página de código 1252 é lida.";
}
/// A Jet 3 text value holding a byte code page 1252 leaves undefined, which libmdb would alter.
inline std::string jet3UndefinedByteText(const std::string& column) {
  return "[HY000] Ficheiro do Access 97 com um carácter que a página de código 1252 não define "
         "na coluna '" +
         column + "' não suportado.";
}

/// The SQLSTATE a kFailed description opens with, or empty when it opens with none.
inline std::string failureState(const std::string& description) {
  if (description.size() < 8 || description[0] != '[' || description[6] != ']') return {};
  return description.substr(1, 5);
}

inline constexpr int kCommandFd = 3;
inline constexpr int kAnswerFd = 4;
inline constexpr uint32_t kMaxFrame = 1u << 30;

inline void putU16(std::string& s, uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); }
inline void putU32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
inline void putU64(std::string& s, uint64_t v) { s.append(reinterpret_cast<const char*>(&v), 8); }

/// Appends a value of fixed size: its tag, then its bytes as the file keeps them.
inline void putFixed(std::string& s, Tag tag, const void* bytes, size_t n) {
  s.push_back(static_cast<char>(tag));
  s.append(static_cast<const char*>(bytes), n);
}
/// Appends text or binary data: its tag, a 32-bit length and the bytes.
inline void putSized(std::string& s, Tag tag, const char* bytes, size_t n) {
  s.push_back(static_cast<char>(tag));
  putU32(s, static_cast<uint32_t>(n));
  s.append(bytes, n);
}
/// Appends a Decimal column's value: its tag, its scale and its stored bytes.
inline void putDecimal(std::string& s, uint8_t scale, const void* stored) {
  s.push_back(static_cast<char>(kDecimal));
  s.push_back(static_cast<char>(scale));
  s.append(static_cast<const char*>(stored), kDecimalBytes);
}
/// Appends one column of a kColumns answer.
inline void putColumn(std::string& s, const std::string& name) {
  putU16(s, static_cast<uint16_t>(name.size()));
  s += name;
}

/// Reads fixed-size fields from a frame's payload, refusing to run past its end.
class PayloadReader {
 public:
  explicit PayloadReader(const std::string& s) : p_(s.data()), end_(s.data() + s.size()) {}
  template <typename T>
  bool get(T* v) {
    if (end_ - p_ < static_cast<long>(sizeof(T))) return false;
    std::memcpy(v, p_, sizeof(T));
    p_ += sizeof(T);
    return true;
  }
  bool bytes(size_t n, std::string* out) {
    if (static_cast<size_t>(end_ - p_) < n) return false;
    out->assign(p_, n);
    p_ += n;
    return true;
  }
  bool atEnd() const { return p_ == end_; }

 private:
  const char* p_;
  const char* end_;
};

}  // namespace store::detail::reader
