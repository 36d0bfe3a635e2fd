#pragma once

// How many rows a multi-row statement carries on the link it meets.

#include <chrono>
#include <cstddef>

namespace store {

/**
 * The rows of the next multi-row statement: within the driver's limit, and few enough to finish
 * well within the statement timeout on a slow link.
 *
 * The first statement is small, since nothing is known of the link yet; each one's time then
 * tells how many rows fit in a quarter of the timeout. A statement that takes longer than that
 * makes the next ones smaller at once.
 */
class StatementSize {
 public:
  /// At most `most` rows of `parametersPerRow` parameters each, on statements that time out
  /// after `timeoutSeconds` (0: never, and every statement takes `most`).
  StatementSize(size_t most, size_t parametersPerRow, int timeoutSeconds) noexcept;

  /// Rows for the next statement.
  size_t rows() const noexcept { return rows_; }
  /// The rows the driver's limit allows.
  size_t most() const noexcept { return most_; }
  /// Records how long a statement of that many rows took; true when it makes the next ones
  /// smaller.
  bool took(size_t rows, std::chrono::steady_clock::duration elapsed) noexcept;

 private:
  size_t most_;
  size_t rows_;
  std::chrono::steady_clock::duration budget_;
};

/// Parameters of a statement sent before the link's pace is known: a few kilobytes, which a
/// 1.5 KB/s link carries well within the timeout.
inline constexpr size_t kFirstStatementParameters = 100;

}  // namespace store
