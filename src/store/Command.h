#pragma once

// A statement with "?" parameters, prepared once for many runs.

#include <memory>
#include <string>

namespace store {

namespace detail {
class Prepared;
}
class Connection;

/// A query with "?" parameters, prepared on first use and reused for every later run.
class Command {
 public:
  Command(Connection& connection, std::string sql);
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  const std::string& Sql() const noexcept { return sql_; }

 private:
  friend class Recordset;
  detail::Prepared& prepared();

  Connection& connection_;
  std::string sql_;
  std::unique_ptr<detail::Prepared> prepared_;
};

}  // namespace store
