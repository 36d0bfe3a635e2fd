#pragma once

// A statement with "?" parameters, prepared once for many runs.

#include <memory>
#include <string>
#include <vector>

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

  /**
   * Says which parameters the statement compares with a column in the server's code page
   * (char, varchar), the rest comparing with a Unicode column. A server converts text outside
   * its code page for those only, as it would a quoted literal; until this is called it does
   * for every parameter.
   */
  void codePageParameters(std::vector<bool> marks);

 private:
  friend class Recordset;
  detail::Prepared& prepared();

  Connection& connection_;
  std::string sql_;
  std::unique_ptr<detail::Prepared> prepared_;
  std::vector<bool> codePage_;
};

}  // namespace store
