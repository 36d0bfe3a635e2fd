// Sizing multi-row statements by the time the earlier ones took.
#include "StatementSize.h"

#include <algorithm>

namespace store {

StatementSize::StatementSize(size_t most, size_t parametersPerRow, int timeoutSeconds) noexcept
    : most_(std::max<size_t>(most, 1)),
      rows_(most_),
      budget_(
          std::chrono::steady_clock::duration(std::chrono::seconds(std::max(timeoutSeconds, 0))) /
          4) {
  if (timeoutSeconds > 0)
    rows_ = std::clamp<size_t>(kFirstStatementParameters / std::max<size_t>(parametersPerRow, 1), 1,
                               most_);
}

bool StatementSize::took(size_t rows, std::chrono::steady_clock::duration elapsed) noexcept {
  if (budget_.count() <= 0 || rows == 0) return false;
  // Rows that fit in the budget at this statement's pace; its fixed costs (the link's latency,
  // the server's own) count as if per row, which only errs small.
  const auto perRow =
      std::max<std::chrono::steady_clock::duration>(elapsed / rows, std::chrono::nanoseconds(1));
  const size_t fit = std::clamp<size_t>(static_cast<size_t>(budget_ / perRow), 1, most_);
  if (elapsed > budget_) {
    bool smaller = fit < rows_;
    rows_ = std::min(rows_, fit);
    return smaller;
  }
  rows_ = std::max(rows_, fit);
  return false;
}

}  // namespace store
