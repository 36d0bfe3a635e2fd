#pragma once

// Store-private: a target's result read forward, column by column in each value's own type.

#ifdef _WIN32
#include <windows.h>  // before the ODBC headers, which use its types
#endif
#include <sql.h>

#include <memory>
#include <string>
#include <vector>

#include "../Backend.h"
#include "../Value.h"
#include "Handle.h"
#include "OdbcState.h"

namespace store::detail {

/// A result of the target, read forward; the values come in each column's own type.
class OdbcCursor : public Cursor {
 public:
  // Owns the statement when it ran a one-off query; only closes the cursor of a cached one.
  // A prepared statement passes the columns it described once; a one-off query describes its own.
  OdbcCursor(std::shared_ptr<OdbcState> state, SQLHSTMT stmt, Handle owned,
             std::shared_ptr<const std::vector<ColumnInfo>> described = nullptr)
      : state_(state),
        stmt_(stmt),
        owned_(std::move(owned)),
        columns_(std::move(described)),
        drain_(!state->postgres) {
    if (!columns_) columns_ = std::make_shared<const std::vector<ColumnInfo>>(describe(stmt_));
  }

  static std::vector<ColumnInfo> describe(SQLHSTMT stmt);
  ~OdbcCursor() override;

  const std::vector<ColumnInfo>& columns() const override { return *columns_; }

  bool advance() override;

  void read(std::vector<Value>& row) override;

 private:
  template <typename T>
  bool getFixed(SQLUSMALLINT col, SQLSMALLINT ctype, T* out);
  bool getText(SQLUSMALLINT col, std::string* out);
  bool getBinary(SQLUSMALLINT col, Bytes* out);
  Value readColumn(SQLUSMALLINT col, int type);

  std::weak_ptr<OdbcState> state_;
  SQLHSTMT stmt_;
  Handle owned_;
  std::shared_ptr<const std::vector<ColumnInfo>> columns_;
  bool drain_;
  bool done_ = false;
};

}  // namespace store::detail
