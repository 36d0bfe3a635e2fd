// Preparing a parameterised statement once and running it again with new values.
#include "Command.h"

#include "Backend.h"
#include "Connection.h"
#include "Error.h"

namespace store {

Command::Command(Connection& connection, std::string sql)
    : connection_(connection), sql_(std::move(sql)) {}

Command::~Command() = default;

detail::Prepared& Command::prepared() {
  if (!prepared_) {
    prepared_ = connection_.target(throwSourceNotPreparable).prepare(sql_);
    prepared_->codePageParameters(codePage_);
  }
  return *prepared_;
}

void Command::codePageParameters(std::vector<bool> marks) {
  codePage_ = std::move(marks);
  if (prepared_) prepared_->codePageParameters(codePage_);
}

}  // namespace store
