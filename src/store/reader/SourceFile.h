#pragma once

// The reader process's open Access file: libmdb's handles and the query being read.

// glib must come first: mdbtools.h includes it inside extern "C".
#include <glib.h>
#include <mdbtools.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace store::detail::reader {

// Jet 3 files have 2 KB pages, Jet 4 files 4 KB: libmdb tells which once the file is open.
constexpr int kSmallestPage = 2048;
constexpr size_t kBatchRows = 512;
constexpr size_t kBatchBytes = 1 << 20;

inline constexpr const char* kNoPermission = "[HY000] Sem permissão para ler o ficheiro.";

/// A request the file cannot answer; its text goes back to the program.
struct Failure {
  std::string what;
};

/// Owners of libmdb's two handles; each frees its handle once.
struct MdbCloser {
  void operator()(MdbHandle* h) const noexcept { mdb_close(h); }
};
struct TableDefFreer {
  void operator()(MdbTableDef* t) const noexcept { mdb_free_tabledef(t); }
};
using FileHandle = std::unique_ptr<MdbHandle, MdbCloser>;
using TableHandle = std::unique_ptr<MdbTableDef, TableDefFreer>;

/// One open file and the query being read from it. Never copied: it owns libmdb's handles.
class SourceFile {
 public:
  SourceFile() = default;
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  SourceFile(SourceFile&&) noexcept = default;
  SourceFile& operator=(SourceFile&&) noexcept = default;
  ~SourceFile() = default;

  /// Opens the file at that path, after checking it is a readable Access file. \throws Failure
  void open(const std::string& path);

  /// Starts reading a table (words: its name, then the wanted columns, none for all); the
  /// kColumns answer. \throws Failure
  std::string query(const std::vector<std::string>& words);

  /// The next kRows batch of the query; the last one is marked. \throws Failure
  std::string next();

 private:
  bool changedSince(const struct stat& now) const;
  void requireUnchanged() const;
  void closeTable() noexcept;
  void requireJet3CodePages(const MdbCatalogEntry& entry);
  void closeFile() noexcept;
  bool fetchRow();
  bool readRow(unsigned row);
  void encodeRow(std::string& out);
  void need(const MdbField* f, int size);
  void encodeValue(std::string& out, MdbColumn* col, const MdbField* f);
  static void requireCp1252(const MdbColumn* col, const unsigned char* p, size_t n);
  void appendText(std::string& out, const char* src, size_t n);
  bool appendPlainText(std::string& out, const unsigned char* p, size_t n);
  static char* utf8FromCompressed(char* d, const unsigned char* p, size_t n);
  static char* utf8FromUnit(char* d, uint16_t u);
  std::string readLong(const MdbField* f);
  FileHandle mdb_;
  TableHandle table_;
  std::vector<int> wanted_;
  std::vector<MdbField> fields_;
  int fieldCount_ = 0;         // of the row fetched last
  size_t lastBatchBytes_ = 0;  // never above kBatchBytes, whatever one long value weighed
  std::vector<const MdbField*> byColumn_;  // kept, so that no row allocates it
  std::vector<char> text_;
  uint64_t fileSize_ = 0;
  int pageSize_ = 4096;
  std::string path_;
  struct stat opened_ {};
  uint64_t rows_ = 0;
  uint64_t maxRows_ = 0;
  std::optional<Failure> pending_;  // the error of the row after the batch just sent
};

}  // namespace store::detail::reader
