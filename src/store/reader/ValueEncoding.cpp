// A row's values as the protocol carries them: typed, exact, text in UTF-8.
#include "SourceFile.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "../Error.h"
#include "ReaderProtocol.h"

namespace store::detail::reader {

void SourceFile::encodeRow(std::string& out) {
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

void SourceFile::need(const MdbField* f, int size) {
  if (f->siz < size || f->start < 0 || f->start + size > pageSize_)
    throw Failure{"[HY000] Valor danificado."};
}

void SourceFile::encodeValue(std::string& out, MdbColumn* col, const MdbField* f) {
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
      putFixed(out,
               col->col_type == MDB_DOUBLE  ? kDouble
               : col->col_type == MDB_MONEY ? kCurrency
                                            : kDate,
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
      if (f->siz < 0 || f->start < 0 || f->start + f->siz > pageSize_)
        throw Failure{"[HY000] Valor danificado."};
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
      if (f->siz < 0 || f->start < 0 || f->start + f->siz > pageSize_)
        throw Failure{"[HY000] Valor danificado."};
      putSized(out, kBinary, reinterpret_cast<const char*>(buf + f->start),
               static_cast<size_t>(f->siz));
      return;
    }
  }
}

// libmdb turns the five bytes code page 1252 leaves undefined into '?' and says nothing.
void SourceFile::requireCp1252(const MdbColumn* col, const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] == 0x81 || p[i] == 0x8d || p[i] == 0x8f || p[i] == 0x90 || p[i] == 0x9d)
      throw Failure{jet3UndefinedByteText(col->name)};
}

void SourceFile::appendText(std::string& out, const char* src, size_t n) {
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
bool SourceFile::appendPlainText(std::string& out, const unsigned char* p, size_t n) {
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
    for (size_t i = 0; end && i < n; i += 2)
      end = utf8FromUnit(end, static_cast<uint16_t>(p[i] | p[i + 1] << 8));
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
char* SourceFile::utf8FromCompressed(char* d, const unsigned char* p, size_t n) {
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
char* SourceFile::utf8FromUnit(char* d, uint16_t u) {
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
std::string SourceFile::readLong(const MdbField* f) {
  if (f->siz < 12 || f->start < 0 || f->start + f->siz > pageSize_)
    throw Failure{"[HY000] Valor longo danificado."};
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
    if (mdb_find_pg_row(mdb_.get(), static_cast<int>(pgRow), &lbuf, &off, &len) != 0 || off < 0 ||
        static_cast<size_t>(off) + len > static_cast<size_t>(pageSize_))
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
  if (data.size() != declared)
    throw Failure{"[HY000] Valor longo danificado: o comprimento não confere."};
  return data;
}

}  // namespace store::detail::reader
