#pragma once

// Store-private: one ODBC handle's owner, and what the driver says of a connection.

#ifdef _WIN32
#include <windows.h>  // before the ODBC headers, which use its types
#endif
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <string>

#include "../Text.h"

namespace store::detail {

/// Owns one ODBC handle; frees it once, and never throws doing so.
class Handle {
 public:
  Handle() = default;
  Handle(SQLSMALLINT type, SQLHANDLE h) : type_(type), h_(h) {}
  Handle(Handle&& o) noexcept : type_(o.type_), h_(o.h_) { o.h_ = SQL_NULL_HANDLE; }
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      type_ = o.type_;
      h_ = o.h_;
      o.h_ = SQL_NULL_HANDLE;
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  void reset() noexcept {
    if (h_ != SQL_NULL_HANDLE) {
      if (type_ == SQL_HANDLE_DBC) SQLDisconnect(h_);
      SQLFreeHandle(type_, h_);
      h_ = SQL_NULL_HANDLE;
    }
  }
  SQLHANDLE get() const noexcept { return h_; }
  SQLSMALLINT type() const noexcept { return type_; }

 private:
  SQLSMALLINT type_ = 0;
  SQLHANDLE h_ = SQL_NULL_HANDLE;
};

inline std::u16string wide(const std::string& s) { return toUtf16(s); }

inline SQLWCHAR* wptr(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

/// A text the driver gives of the connection (SQLGetInfo). \throws Error
std::string infoText(SQLHDBC dbc, SQLUSMALLINT what);

}  // namespace store::detail
