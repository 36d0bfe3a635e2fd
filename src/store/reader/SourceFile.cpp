// Opening the file, a query's columns and its rows batch by batch, and the checks that the
// file stays the one opened.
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

void SourceFile::open(const std::string& path) {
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

std::string SourceFile::query(const std::vector<std::string>& words) {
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
  if (!entry)
    throw Failure{std::string("[") + kTableNotFoundState +
                  "] O motor de base de dados não encontra a tabela '" + name + "'."};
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
      if (found < 0)
        throw Failure{"[07002] Parâmetros insuficientes. Esperado 1. (" + words[w] + ")"};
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

std::string SourceFile::next() {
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
      if (++rows_ > maxRows_)
        throw Failure{
            "[HY000] A tabela está danificada: tem mais linhas do que o ficheiro pode conter."};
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

// The change time too: anyone may put the modification time back, no one the change time.
bool SourceFile::changedSince(const struct stat& now) const {
  return now.st_dev != opened_.st_dev || now.st_ino != opened_.st_ino ||
         now.st_size != opened_.st_size || now.st_mtim.tv_sec != opened_.st_mtim.tv_sec ||
         now.st_mtim.tv_nsec != opened_.st_mtim.tv_nsec ||
         now.st_ctim.tv_sec != opened_.st_ctim.tv_sec ||
         now.st_ctim.tv_nsec != opened_.st_ctim.tv_nsec;
}

// The file open, and the file its path names now, must both be the one snapshotted at open.
void SourceFile::requireUnchanged() const {
  struct stat held, named;
  if (::fstat(fileno(mdb_->f->stream), &held) != 0 || changedSince(held) ||
      ::stat(path_.c_str(), &named) != 0 || named.st_dev != opened_.st_dev ||
      named.st_ino != opened_.st_ino)
    throw Failure{kFileChangedText};
}

void SourceFile::closeTable() noexcept {
  table_.reset();
  pending_.reset();
}

// libmdb keeps no column's code page: it is read from the definition's own pages, which
// continue past the first one after each page's 8-byte header.
void SourceFile::requireJet3CodePages(const MdbCatalogEntry& entry) {
  const auto damaged = [&] {
    return Failure{"[HY000] A definição da tabela '" + std::string(entry.object_name) +
                   "' está danificada."};
  };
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
void SourceFile::closeFile() noexcept {
  closeTable();
  mdb_.reset();
}

}  // namespace store::detail::reader
