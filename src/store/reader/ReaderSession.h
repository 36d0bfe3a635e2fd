#pragma once

// The reader process's side of the protocol: one Access file opened with libmdb, its tables
// answered as typed rows. Header-only so that the fuzz target runs the very same code.

// glib must come first: mdbtools.h includes it inside extern "C".
#include <glib.h>
#include <mdbtools.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../Error.h"
#include "ReaderProtocol.h"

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

  void open(const std::string& path) {
    closeFile();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      if (errno == EACCES) throw Failure{kNoPermission};
      throw Failure{"[HY000] O ficheiro não existe ou não pode ser aberto."};
    }
    // libmdb reports every failure to open as a file it cannot read; a refusal is said as such.
    if (::access(path.c_str(), R_OK) != 0 && (errno == EACCES || errno == EPERM))
      throw Failure{kNoPermission};
    fileSize_ = static_cast<uint64_t>(st.st_size);
    // libmdb picks its text conversions from these when the file opens: Jet 3 text is read as
    // code page 1252 (any other is refused per column) and everything comes out as UTF-8.
    ::setenv("MDB_ICONV", "UTF-8", 1);
    ::setenv("MDB_JET3_CHARSET", "CP1252", 1);
    if (fileSize_ < 2 * kSmallestPage || fileSize_ % kSmallestPage != 0)
      throw Failure{"[HY000] O ficheiro não é uma base de dados Access válida."};
    mdb_.reset(mdb_open(path.c_str(), MDB_NOFLAGS));
    if (!mdb_) throw Failure{"[HY000] O ficheiro não é uma base de dados Access válida."};
    if (mdb_->f->jet_version != MDB_VER_JET4 && mdb_->f->jet_version != MDB_VER_JET3)
      throw Failure{"[HY000] Formato de base de dados não reconhecido."};
    pageSize_ = static_cast<int>(mdb_->fmt->pg_size);
    if (fileSize_ % static_cast<uint64_t>(pageSize_) != 0)
      throw Failure{"[HY000] O ficheiro não é uma base de dados Access válida."};
    if (!mdb_read_catalog(mdb_.get(), MDB_TABLE))
      throw Failure{"[HY000] Não foi possível ler o catálogo do ficheiro."};
    path_ = path;
    if (::fstat(fileno(mdb_->f->stream), &opened_) != 0 || opened_.st_dev != st.st_dev ||
        opened_.st_ino != st.st_ino || changedSince(st))
      throw Failure{kFileChangedText};
  }

  std::string query(const std::vector<std::string>& words) {
    if (!mdb_) throw Failure{"[HY000] Nenhum ficheiro aberto."};
    closeTable();
    const std::string& name = words.at(0);
    MdbCatalogEntry* entry = nullptr;
    for (unsigned i = 0; i < mdb_->num_catalog; ++i) {
      auto* e = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb_->catalog, i));
      if (e->object_type == MDB_TABLE && strcasecmp(e->object_name, name.c_str()) == 0) {
        entry = e;
        break;
      }
    }
    if (!entry) throw Failure{std::string("[") + kTableNotFoundState + "] O motor de base de dados não encontra a tabela '" + name + "'."};
    if (entry->table_pg == 0 || entry->table_pg >= fileSize_ / pageSize_)
      throw Failure{"[HY000] A definição da tabela '" + name + "' está danificada."};
    table_.reset(mdb_read_table(entry));
    // Without its page map libmdb would walk a null pointer at the first row (found by fuzzing).
    if (!table_ || !table_->usage_map || table_->map_sz < 1 || !mdb_read_columns(table_.get()))
      throw Failure{"[HY000] A definição da tabela '" + name + "' está danificada."};
    wanted_.clear();
    if (words.size() == 1) {
      for (unsigned i = 0; i < table_->num_cols; ++i) wanted_.push_back(static_cast<int>(i));
    } else {
      for (size_t w = 1; w < words.size(); ++w) {
        int found = -1;
        for (unsigned i = 0; i < table_->num_cols; ++i) {
          auto* c = static_cast<MdbColumn*>(g_ptr_array_index(table_->columns, i));
          if (strcasecmp(c->name, words[w].c_str()) == 0) found = static_cast<int>(i);
        }
        if (found < 0) throw Failure{"[07002] Parâmetros insuficientes. Esperado 1. (" + words[w] + ")"};
        wanted_.push_back(found);
      }
    }
    if (IS_JET3(mdb_.get())) requireJet3CodePages(*entry);
    std::string out;
    putU16(out, static_cast<uint16_t>(wanted_.size()));
    for (int i : wanted_) {
      auto* c = static_cast<MdbColumn*>(g_ptr_array_index(table_->columns, i));
      putColumn(out, c->name);
    }
    mdb_rewind_table(table_.get());
    rows_ = 0;
    // A page holds at most a few hundred rows: a file cannot hold more than this.
    maxRows_ = (fileSize_ / pageSize_) * 1024;
    fields_.assign(table_->num_cols + 1, MdbField{});
    return out;
  }

  std::string next() {
    if (!table_) throw Failure{"[HY000] Nenhuma consulta aberta."};
    std::string out;
    // Batches are alike: room for the last one spares growing this one step by step.
    out.reserve(lastBatchBytes_);
    out.push_back(0);
    putU32(out, 0);
    uint32_t count = 0;
    bool last = false;
    if (pending_) {
      Failure f = std::move(*pending_);
      pending_.reset();
      closeTable();
      throw f;
    }
    requireUnchanged();
    while (count < kBatchRows && out.size() < kBatchBytes) {
      size_t rowStart = out.size();
      try {
        if (!fetchRow()) {
          // A walk that ends early must never pass for the table's end.
          requireUnchanged();
          if (rows_ < table_->num_rows) throw Failure{damagedFileText(rows_, table_->num_rows)};
          last = true;
          break;
        }
        if (++rows_ > maxRows_) throw Failure{"[HY000] A tabela está danificada: tem mais linhas do que o ficheiro pode conter."};
        encodeRow(out);
      } catch (Failure& f) {
        if (count == 0) throw;
        // The rows before the failing one are still delivered; its error comes next.
        out.resize(rowStart);
        pending_ = std::move(f);
        break;
      }
      ++count;
    }
    lastBatchBytes_ = std::min(out.size(), kBatchBytes);
    out[0] = last ? 1 : 0;
    std::memcpy(&out[1], &count, 4);
    if (last) closeTable();
    return out;
  }

 private:
  // The change time too: anyone may put the modification time back, no one the change time.
  bool changedSince(const struct stat& now) const {
    return now.st_dev != opened_.st_dev || now.st_ino != opened_.st_ino ||
           now.st_size != opened_.st_size || now.st_mtim.tv_sec != opened_.st_mtim.tv_sec ||
           now.st_mtim.tv_nsec != opened_.st_mtim.tv_nsec ||
           now.st_ctim.tv_sec != opened_.st_ctim.tv_sec ||
           now.st_ctim.tv_nsec != opened_.st_ctim.tv_nsec;
  }

  // The file open, and the file its path names now, must both be the one snapshotted at open.
  void requireUnchanged() const {
    struct stat held, named;
    if (::fstat(fileno(mdb_->f->stream), &held) != 0 || changedSince(held) ||
        ::stat(path_.c_str(), &named) != 0 || named.st_dev != opened_.st_dev ||
        named.st_ino != opened_.st_ino)
      throw Failure{kFileChangedText};
  }

  void closeTable() noexcept {
    table_.reset();
    pending_.reset();
  }

  // libmdb keeps no column's code page: it is read from the definition's own pages, which
  // continue past the first one after each page's 8-byte header.
  void requireJet3CodePages(const MdbCatalogEntry& entry) {
    const auto damaged = [&] { return Failure{"[HY000] A definição da tabela '" + std::string(entry.object_name) + "' está danificada."}; };
    std::vector<unsigned char> def;
    uint32_t page = static_cast<uint32_t>(entry.table_pg);
    for (uint64_t pages = 0; page != 0; ++pages) {
      if (pages >= fileSize_ / pageSize_ || page >= fileSize_ / pageSize_ ||
          mdb_read_alt_pg(mdb_.get(), page) != pageSize_)
        throw damaged();
      const unsigned char* b = mdb_->alt_pg_buf;
      def.insert(def.end(), b + (def.empty() ? 0 : 8), b + pageSize_);
      std::memcpy(&page, b + 4, 4);
    }
    constexpr size_t kColumnsAt = 43, kEntry = 18, kCodePageAt = 11;
    uint32_t realIndexes;
    std::memcpy(&realIndexes, def.data() + 31, 4);
    for (int i : wanted_) {
      auto* c = static_cast<MdbColumn*>(g_ptr_array_index(table_->columns, i));
      if (c->col_type != MDB_TEXT && c->col_type != MDB_MEMO) continue;
      uint64_t at = kColumnsAt + 8ull * realIndexes + kEntry * static_cast<uint64_t>(i) + kCodePageAt;
      if (at + 2 > def.size()) throw damaged();
      int codePage = def[at] | (def[at + 1] << 8);
      if (codePage != 0 && codePage != 1252) throw Failure{jet3CodePageText(codePage, c->name)};
    }
  }

  // The table goes first: it points into the file's handle.
  void closeFile() noexcept {
    closeTable();
    mdb_.reset();
  }

  // mdb_fetch_row's table scan, but each row cracked once: libmdb's own cracks it and throws
  // the fields away, and a second crack cost as much again.
  bool fetchRow() {
    MdbTableDef* t = table_.get();
    MdbHandle* mdb = mdb_.get();
    if (!t->cur_pg_num) {
      t->cur_pg_num = 1;
      t->cur_row = 0;
      if (!mdb_read_next_dpg(t)) return false;
    }
    for (;;) {
      if (t->cur_row >= static_cast<unsigned>(mdb_get_int16(mdb->pg_buf, mdb->fmt->row_count_offset))) {
        t->cur_row = 0;
        if (!mdb_read_next_dpg(t)) return false;
      }
      bool found = readRow(t->cur_row);
      ++t->cur_row;
      if (found) return true;
    }
  }

  // As mdb_read_row: a row it cannot place, a deleted row and a row it cannot crack are skipped.
  bool readRow(unsigned row) {
    MdbTableDef* t = table_.get();
    if (t->num_cols == 0 || !t->columns) return false;
    int start = 0;
    size_t len = 0;
    if (mdb_find_row(mdb_.get(), static_cast<int>(row), &start, &len) == -1 || len == 0) return false;
    if (start & 0x4000) return false;
    start &= 0x1fff;
    fieldCount_ = mdb_crack_row(t, start, len, fields_.data());
    return fieldCount_ >= 0 && mdb_test_sargs(t, fields_.data(), fieldCount_);
  }

  void encodeRow(std::string& out) {
    const int n = fieldCount_;
    std::vector<const MdbField*>& byColumn = byColumn_;
    byColumn.assign(table_->num_cols, nullptr);
    for (int i = 0; i < n && i < static_cast<int>(table_->num_cols); ++i)
      if (fields_[i].colnum >= 0 && fields_[i].colnum < static_cast<int>(table_->num_cols))
        byColumn[fields_[i].colnum] = &fields_[i];
    for (int colIndex : wanted_) {
      auto* col = static_cast<MdbColumn*>(g_ptr_array_index(table_->columns, colIndex));
      const MdbField* f = byColumn[colIndex];
      encodeValue(out, col, f);
    }
  }

  void need(const MdbField* f, int size) {
    if (f->siz < size || f->start < 0 || f->start + size > pageSize_)
      throw Failure{"[HY000] Valor danificado."};
  }

  void encodeValue(std::string& out, MdbColumn* col, const MdbField* f) {
    if (col->col_type == MDB_BOOL) {
      out.push_back(kBool);
      out.push_back(f && !f->is_null ? 1 : 0);
      return;
    }
    if (!f || f->is_null) {
      out.push_back(kNull);
      return;
    }
    const unsigned char* buf = mdb_->pg_buf;
    switch (col->col_type) {
      case MDB_BYTE: {
        need(f, 1);
        int16_t v = buf[f->start];
        putFixed(out, kInt16, &v, 2);
        return;
      }
      case MDB_INT:
        need(f, 2);
        putFixed(out, kInt16, buf + f->start, 2);
        return;
      case MDB_LONGINT:
        need(f, 4);
        putFixed(out, kInt32, buf + f->start, 4);
        return;
      case MDB_FLOAT:
        need(f, 4);
        putFixed(out, kFloat, buf + f->start, 4);
        return;
      case MDB_DOUBLE:
      case MDB_MONEY:
      case MDB_DATETIME:
        need(f, 8);
        putFixed(out, col->col_type == MDB_DOUBLE ? kDouble : col->col_type == MDB_MONEY ? kCurrency : kDate,
                 buf + f->start, 8);
        return;
      case MDB_NUMERIC: {
        need(f, static_cast<int>(kDecimalBytes));
        // libmdb 1.0 reads the precision's byte as the scale and the other way round; the
        // scale is never above the precision, so the smaller of the two is the scale.
        int scale = std::min(col->col_scale, col->col_prec);
        if (scale < 0 || scale > 28) throw Failure{"[HY000] Valor danificado."};
        putDecimal(out, static_cast<uint8_t>(scale), buf + f->start);
        return;
      }
      case MDB_TEXT: {
        if (f->siz < 0 || f->start < 0 || f->start + f->siz > pageSize_) throw Failure{"[HY000] Valor danificado."};
        if (IS_JET3(mdb_.get())) requireCp1252(col, buf + f->start, static_cast<size_t>(f->siz));
        appendText(out, reinterpret_cast<const char*>(buf + f->start), static_cast<size_t>(f->siz));
        return;
      }
      case MDB_MEMO:
      case MDB_OLE: {
        std::string raw = readLong(f);
        if (col->col_type == MDB_MEMO) {
          if (IS_JET3(mdb_.get()))
            requireCp1252(col, reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
          appendText(out, raw.data(), raw.size());
        } else {
          putSized(out, kBinary, raw.data(), raw.size());
        }
        return;
      }
      default: {
        if (f->siz < 0 || f->start < 0 || f->start + f->siz > pageSize_) throw Failure{"[HY000] Valor danificado."};
        putSized(out, kBinary, reinterpret_cast<const char*>(buf + f->start), static_cast<size_t>(f->siz));
        return;
      }
    }
  }

  // libmdb turns the five bytes code page 1252 leaves undefined into '?' and says nothing.
  static void requireCp1252(const MdbColumn* col, const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (p[i] == 0x81 || p[i] == 0x8d || p[i] == 0x8f || p[i] == 0x90 || p[i] == 0x9d)
        throw Failure{jet3UndefinedByteText(col->name)};
  }

  void appendText(std::string& out, const char* src, size_t n) {
    if (appendPlainText(out, reinterpret_cast<const unsigned char*>(src), n)) return;
    // UTF-8 takes at most 3 bytes per UCS-2 unit, 2 per compressed byte.
    size_t room = n * 2 + 16;
    if (text_.size() < room) text_.resize(room);
    int got = mdb_unicode2ascii(mdb_.get(), src, n, text_.data(), room);
    if (got < 0 || static_cast<size_t>(got) >= room - 1) throw Failure{"[HY000] Texto danificado."};
    putSized(out, kText, text_.data(), static_cast<size_t>(got));
  }

  // iconv costs more per value than the row's other work. Text that converts without a
  // single error is written here, byte for byte as libmdb would; anything else goes to libmdb.
  bool appendPlainText(std::string& out, const unsigned char* p, size_t n) {
    const size_t at = out.size();
    // No more than 2 bytes of UTF-8 per byte stored, however it is stored.
    out.resize(at + 5 + 2 * n);
    out[at] = static_cast<char>(kText);
    char* const begin = &out[at + 5];
    char* end = nullptr;
    if (!IS_JET4(mdb_.get())) {
      if (std::all_of(p, p + n, [](unsigned char b) { return b < 0x80; }))
        end = std::copy(p, p + n, begin);
    } else if (n >= 2 && p[0] == 0xff && p[1] == 0xfe) {
      end = utf8FromCompressed(begin, p + 2, n - 2);
    } else if (n % 2 == 0) {
      end = begin;
      for (size_t i = 0; end && i < n; i += 2) end = utf8FromUnit(end, static_cast<uint16_t>(p[i] | p[i + 1] << 8));
    }
    if (!end) {
      out.resize(at);
      return false;
    }
    uint32_t len = static_cast<uint32_t>(end - begin);
    std::memcpy(&out[at + 1], &len, 4);
    out.resize(at + 5 + len);
    return true;
  }

  // Compressed text: a zero byte switches between one byte per unit and two.
  static char* utf8FromCompressed(char* d, const unsigned char* p, size_t n) {
    bool oneByte = true;
    size_t i = 0;
    while (i < n && d) {
      if (p[i] == 0) {
        oneByte = !oneByte;
        ++i;
      } else if (oneByte) {
        d = utf8FromUnit(d, p[i++]);
      } else if (n - i >= 2) {
        d = utf8FromUnit(d, static_cast<uint16_t>(p[i] | p[i + 1] << 8));
        i += 2;
      } else {
        return nullptr;
      }
    }
    return d;
  }

  // A surrogate is an error to iconv's UCS-2, which libmdb turns into '?'.
  static char* utf8FromUnit(char* d, uint16_t u) {
    if (u < 0x80) {
      *d++ = static_cast<char>(u);
    } else if (u < 0x800) {
      *d++ = static_cast<char>(0xc0 | u >> 6);
      *d++ = static_cast<char>(0x80 | (u & 0x3f));
    } else if (u >= 0xd800 && u < 0xe000) {
      return nullptr;
    } else {
      *d++ = static_cast<char>(0xe0 | u >> 12);
      *d++ = static_cast<char>(0x80 | ((u >> 6) & 0x3f));
      *d++ = static_cast<char>(0x80 | (u & 0x3f));
    }
    return d;
  }

  // A long value, whole: inline, on one LVAL page, or along a chain of them.
  std::string readLong(const MdbField* f) {
    if (f->siz < 12 || f->start < 0 || f->start + f->siz > pageSize_) throw Failure{"[HY000] Valor longo danificado."};
    const unsigned char* p = mdb_->pg_buf + f->start;
    uint32_t header, pgRow;
    std::memcpy(&header, p, 4);
    std::memcpy(&pgRow, p + 4, 4);
    uint32_t declared = header & 0x3fffffff;
    if (declared > fileSize_) throw Failure{"[HY000] Valor longo danificado."};
    std::string data;
    if (header & 0x80000000u) {
      data.assign(reinterpret_cast<const char*>(p + 12), static_cast<size_t>(f->siz - 12));
    } else if (header & 0x40000000u) {
      void* lbuf = nullptr;
      int off = 0;
      size_t len = 0;
      if (mdb_find_pg_row(mdb_.get(), static_cast<int>(pgRow), &lbuf, &off, &len) != 0 || off < 0 || static_cast<size_t>(off) + len > static_cast<size_t>(pageSize_))
        throw Failure{"[HY000] Valor longo danificado."};
      data.assign(static_cast<const char*>(lbuf) + off, len);
    } else {
      uint64_t pages = 0, maxPages = fileSize_ / pageSize_;
      while (pgRow != 0) {
        if (++pages > maxPages) throw Failure{"[HY000] Valor longo danificado."};
        void* lbuf = nullptr;
        int off = 0;
        size_t len = 0;
        if (mdb_find_pg_row(mdb_.get(), static_cast<int>(pgRow), &lbuf, &off, &len) != 0 || len < 4 ||
            off < 0 || static_cast<size_t>(off) + len > static_cast<size_t>(pageSize_))
          throw Failure{"[HY000] Valor longo danificado."};
        const char* b = static_cast<const char*>(lbuf) + off;
        std::memcpy(&pgRow, b, 4);
        data.append(b + 4, len - 4);
        if (data.size() > declared) throw Failure{"[HY000] Valor longo danificado."};
      }
    }
    if (data.size() != declared) throw Failure{"[HY000] Valor longo danificado: o comprimento não confere."};
    return data;
  }

  FileHandle mdb_;
  TableHandle table_;
  std::vector<int> wanted_;
  std::vector<MdbField> fields_;
  int fieldCount_ = 0;  // of the row fetched last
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
