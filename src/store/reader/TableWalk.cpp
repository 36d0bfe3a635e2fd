// The walk over a table's data pages, each row cracked once.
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

// mdb_fetch_row's table scan, but each row cracked once: libmdb's own cracks it and throws
// the fields away, and a second crack cost as much again.
bool SourceFile::fetchRow() {
  MdbTableDef* t = table_.get();
  MdbHandle* mdb = mdb_.get();
  if (!t->cur_pg_num) {
    t->cur_pg_num = 1;
    t->cur_row = 0;
    if (!mdb_read_next_dpg(t)) return false;
  }
  for (;;) {
    if (t->cur_row >=
        static_cast<unsigned>(mdb_get_int16(mdb->pg_buf, mdb->fmt->row_count_offset))) {
      t->cur_row = 0;
      if (!mdb_read_next_dpg(t)) return false;
    }
    bool found = readRow(t->cur_row);
    ++t->cur_row;
    if (found) return true;
  }
}

// As mdb_read_row: a row it cannot place, a deleted row and a row it cannot crack are skipped.
bool SourceFile::readRow(unsigned row) {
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

}  // namespace store::detail::reader
