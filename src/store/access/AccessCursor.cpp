// A source query's rows, fetched from the reader in batches and decoded one row at a time.
#include "AccessCursor.h"

#include "../Error.h"
#include "AccessBackend.h"
#include "RowDecoder.h"

namespace store::detail {

namespace rp = reader;

AccessCursor::AccessCursor(AccessBackend& owner, uint64_t generation,
                           std::vector<ColumnInfo> columns)
    : owner_(owner), generation_(generation), columns_(std::move(columns)) {}

bool AccessCursor::advance() {
  while (remaining_ == 0) {
    if (last_) return false;
    fetchBatch();
  }
  // The row's bytes must be read to reach the next one, so it is decoded here.
  if (!decodeRow(*reader_, columns_.size(), current_)) throwBadAnswer();
  --remaining_;
  return true;
}

uint64_t AccessCursor::skipRest() {
  uint64_t n = remaining_;
  remaining_ = 0;
  if (!last_) {
    last_ = true;
    n += owner_.countRest(generation_);
  }
  return n;
}

void AccessCursor::fetchBatch() {
  std::string answer;
  char kind = owner_.askForRows(generation_, &answer);
  if (kind == rp::kFailed) {
    last_ = true;
    throwFailure(answer, rp::failureState(answer));
  }
  batch_ = std::move(answer);
  reader_ = std::make_unique<rp::PayloadReader>(batch_);
  uint8_t last;
  uint32_t count;
  if (kind != rp::kRows || !reader_->get(&last) || !reader_->get(&count)) throwBadAnswer();
  last_ = last != 0;
  remaining_ = count;
}

}  // namespace store::detail
