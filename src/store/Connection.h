#pragma once

// A connection to the Access source or the SQL Server target.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace store {

/// The statements' timeout: the record store's usual command default.
inline constexpr int kCommandTimeoutSeconds = 30;

namespace detail {
class Backend;
class TargetBackend;
}  // namespace detail
class Recordset;

/// A connection to the Access source or to the SQL Server target, chosen by its string.
class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  /// Seconds a later Open may take (0: no limit).
  void ConnectionTimeout(int seconds) noexcept { timeout_ = seconds; }
  int ConnectionTimeout() const noexcept { return timeout_; }
  /// Seconds any statement may run before it is cancelled and raises (0: no limit); holds for
  /// statements already prepared too.
  void CommandTimeout(int seconds);
  int CommandTimeout() const noexcept { return commandTimeout_; }

  /// Opens the database the string names. \throws Error
  void Open(const std::string& connectionString, const std::string& userName = "",
            const std::string& password = "", int options = -1);
  /// 1 while open, 0 otherwise.
  int State() const noexcept;
  /// Closes the connection and every row set still open on it. Closing twice does nothing.
  void Close() noexcept;
  /// Runs a statement that returns no rows. \throws Error
  void Execute(const std::string& sql);
  /// Takes the target's lock for importing into that table, held until Close; waits at most
  /// kImportLockWaitSeconds for another import's. False when the keepWaiting check said stop.
  /// \throws Error (kImportRunningText)
  [[nodiscard]] bool LockImport(const std::string& table);
  /// Asked, while LockImport waits for another import, each time it finds the lock still taken;
  /// false stops the wait.
  void keepWaitingWhile(std::function<bool()> keepWaiting) {
    keepWaiting_ = std::move(keepWaiting);
  }
  /// Each index of the target table as its column names in key order. \throws Error
  std::vector<std::vector<std::string>> IndexColumns(const std::string& table);
  /// Lets go of the lock LockImport took, while the program waits for the operator; does
  /// nothing when none is held. \throws Error
  void UnlockImport();
  /// Takes again the lock UnlockImport let go of (true at once when none was let go); false
  /// when the keepWaiting check said stop. \throws Error (kImportRunningText)
  [[nodiscard]] bool RelockImport();
  /// Parameters one statement may carry on this target, whose driver may send fewer than the
  /// server takes. \throws Error when closed or on the source
  size_t parameterLimit();

 private:
  friend class Recordset;
  friend class Command;
  friend class BulkInsert;
  /// The open connection, of either kind. \throws Error when closed
  detail::Backend& backend();
  /// The open target; on the Access source, raises what refuseSource raises. \throws Error
  detail::TargetBackend& target(void (*refuseSource)());
  void attach(Recordset* r);
  void detach(Recordset* r) noexcept;

  int timeout_ = 15;
  int commandTimeout_ = kCommandTimeoutSeconds;
  std::unique_ptr<detail::Backend> backend_;
  detail::TargetBackend* target_ = nullptr;  // backend_ when it is the target
  std::vector<Recordset*> recordsets_;
  std::function<bool()> keepWaiting_;
  std::string importLock_;     // the table LockImport was given
  bool importLocked_ = false;  // whether that lock is held now
};

/// How long an import waits for another one into the same company to end.
inline constexpr int kImportLockWaitSeconds = 10;

/// ADO's values for the arguments the system passes.
inline constexpr int adStateClosed = 0;
inline constexpr int adStateOpen = 1;
inline constexpr int adOpenUnspecified = -1;
inline constexpr int adOpenDynamic = 2;
inline constexpr int adLockUnspecified = -1;
inline constexpr int adLockOptimistic = 3;

}  // namespace store
