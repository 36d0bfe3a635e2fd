// The Access source: a file read through a reader process, answering the two query shapes.
#include "AccessBackend.h"

#include "../Error.h"
#include "../reader/ReaderProtocol.h"
#include "AccessCursor.h"
#include "RowDecoder.h"
#include "SelectQuery.h"

namespace store::detail {

namespace {

namespace rp = reader;

// Whether a frame of a row stream is its last one.
bool endsStream(char kind, const std::string& answer) {
  return kind != rp::kRows || answer.empty() || answer[0] != 0;
}

}  // namespace

AccessBackend::~AccessBackend() { close(); }

void AccessBackend::open(const std::string& path, int deadlineMs, int slowFileMs) {
  close();
  reader_ = ReaderProcess::start(deadlineMs, slowFileMs);
  std::string answer;
  char kind = ask(rp::kOpen, path, &answer, false);
  if (kind != rp::kOk) {
    close();
    if (kind == rp::kFailed) throwFailure(answer, rp::failureState(answer));
    throwBadAnswer();
  }
  open_ = true;
}

std::unique_ptr<Cursor> AccessBackend::query(const std::string& sql) {
  if (!open_) throwConnectionClosed();
  auto q = parseSelect(sql);
  if (!q || !q->plain) throwSourceQuerySyntax();
  std::string payload = q->table;
  for (auto& c : q->columns) {
    payload.push_back('\0');
    payload += c;
  }
  std::string answer;
  ++generation_;
  char kind = ask(rp::kQuery, payload, &answer, true);
  if (kind == rp::kFailed) throwFailure(answer, rp::failureState(answer));
  std::vector<ColumnInfo> columns;
  if (kind != rp::kColumns || !decodeColumns(answer, &columns)) throwBadAnswer();
  return std::make_unique<AccessCursor>(*this, generation_, std::move(columns));
}

char AccessBackend::askForRows(uint64_t generation, std::string* answer) {
  if (!open_ || generation != generation_ || !streaming_) throwClosed();
  char kind = reader_.receive(answer, true);
  if (endsStream(kind, *answer)) {
    streaming_ = false;
    reader_.settled();
  }
  return kind;
}

uint64_t AccessBackend::countRest(uint64_t generation) {
  if (!open_ || generation != generation_ || !streaming_) throwClosed();
  reader_.send(rp::kCountRest, {});
  uint64_t sent = 0;
  char ended = 0;
  std::string answer, failure;
  while (streaming_) {
    char k = reader_.receive(&answer, true);
    rp::PayloadReader r(answer);
    uint8_t last;
    uint32_t n;
    if (k == rp::kRows && r.get(&last) && r.get(&n))
      sent += n;
    else if (k == rp::kFailed)
      failure = answer;
    else if (k != rp::kCancelled)
      throwBadAnswer();
    if (endsStream(k, answer)) {
      streaming_ = false;
      ended = k;
    }
  }
  // A stream that reached its own end leaves the request nothing to count.
  for (;;) {
    char k = reader_.receive(&answer, true);
    rp::PayloadReader r(answer);
    uint64_t count = 0;
    if (k == rp::kCounting && r.get(&count)) continue;
    reader_.settled();
    if (ended == rp::kFailed) throwFailure(failure, rp::failureState(failure));
    if (ended == rp::kRows) return sent;
    if (k == rp::kFailed) throwFailure(answer, rp::failureState(answer));
    if (k != rp::kCount || !r.get(&count)) throwBadAnswer();
    return sent + count;
  }
}

// A stream still under way is ended by the request itself: the frames it still sends, up to
// its last one, are read and dropped before the answer.
char AccessBackend::ask(char kind, const std::string& payload, std::string* answer,
                        bool streamFollows) {
  reader_.send(kind, payload);
  while (streaming_) {
    char k = reader_.receive(answer, true);
    if (endsStream(k, *answer)) streaming_ = false;
  }
  char got = reader_.receive(answer, streamFollows);
  streaming_ = streamFollows && got == rp::kColumns;
  return got;
}

void AccessBackend::close() noexcept {
  reader_.stop();
  open_ = false;
  streaming_ = false;
  ++generation_;
}

}  // namespace store::detail
