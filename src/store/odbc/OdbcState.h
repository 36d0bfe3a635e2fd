#pragma once

// Store-private: what a target connection's statements, cursors and watchdog share.

#include <memory>
#include <string>
#include <unordered_map>

#include "../Connection.h"
#include "Handle.h"
#include "OdbcBackend.h"
#include "Statements.h"
#include "Watchdog.h"

namespace store::detail {

/// An open target connection, shared by its statements and by its cursors, which hold it
/// weakly and outlive it only as closed ones.
struct OdbcState {
  Handle env;
  Handle dbc;
  std::unordered_map<std::string, CachedStatement> statements;  // nodes stay where they are
  LastInsert lastInsert;
  int commandTimeout = kCommandTimeoutSeconds;
  bool postgres = false;               // PostgreSQL; otherwise SQL Server, through FreeTDS
  std::unique_ptr<Watchdog> watchdog;  // last, so that it stops before the handles go
};

/// The backend's connection, and the statement timeout the next one starts with.
class OdbcBackend::Impl {
 public:
  std::shared_ptr<OdbcState> state;
  int commandTimeout = kCommandTimeoutSeconds;
};

}  // namespace store::detail
