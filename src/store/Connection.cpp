// Opening the source or the target by its connection string, and the calls that go to either.
#include "Connection.h"

#include <algorithm>
#include <cstdlib>

#include "ConnectionString.h"
#include "Error.h"
#include "Recordset.h"
#include "SystemDrivers.h"
#include "Text.h"
#include "odbc/OdbcBackend.h"

namespace store {

namespace {

// The parser has already taken off one pair of quoting braces, so this acts only on a value that
// still carries a pair of its own: "{X}" becomes "X", while a lone "{" is too short and stays.
std::string unbraced(std::string v) {
  if (v.size() >= 2 && v.front() == '{' && v.back() == '}') v = v.substr(1, v.size() - 2);
  return v;
}

// Which ODBC driver stands behind SQLOLEDB is the platform's setting, as a provider
// registration is on Windows.
std::string sqloledbDriver() {
  // A variable that is set but empty counts as unset.
  const char* d = std::getenv("IMPORTA_SQLOLEDB_DRIVER");
  return d && *d ? d : detail::defaultTargetDriver();
}

}  // namespace

Connection::Connection() = default;

Connection::~Connection() { Close(); }

void Connection::Open(const std::string& connectionString, const std::string& /*userName*/,
                      const std::string& password, int /*options*/) {
  if (backend_) throwAlreadyOpen();
  ConnectionProperties props;
  std::string err;
  if (!ConnectionProperties::parse(connectionString, &props, &err)) throwFailure(err);

  auto driver = props.get("Driver");
  if (driver && equalsNoCase(unbraced(*driver), "Microsoft Access Driver (*.mdb)")) {
    // target_ stays null on this path, which is how target() later tells the source from the
    // target.
    backend_ = detail::openSource(connectionString, props.get("DBQ").value_or(""));
    return;
  }
  auto provider = props.get("Provider");
  if (provider && (equalsNoCase(*provider, "SQLOLEDB.1") || equalsNoCase(*provider, "SQLOLEDB"))) {
    std::string odbc;
    ServerAddress server;
    if (!translateTarget(props, password, sqloledbDriver(), &odbc, &err, &server))
      throwFailure(err);
    // The string holds the password: wiped however the open ends.
    struct Wipe {
      std::string& s;
      ~Wipe() { std::fill(s.begin(), s.end(), '\0'); }
    } wipe{odbc};
    // Held locally until open succeeds: if it throws, backend_ is still null, State reports closed
    // and Open can be tried again.
    auto backend = std::make_unique<detail::OdbcBackend>();
    backend->commandTimeout(commandTimeout_);
    backend->open(odbc, password, timeout_, server);
    // Taken before the move, which leaves the local pointer null.
    target_ = backend.get();
    backend_ = std::move(backend);
    return;
  }
  throwNoDataSource();
}

int Connection::State() const noexcept { return backend_ ? adStateOpen : adStateClosed; }

void Connection::Close() noexcept {
  // Row sets first: they may still hold the connection's statements.
  auto open = recordsets_;
  // Walks a copy because detach erases from recordsets_, which would invalidate this loop's
  // iterators if a row set detached itself while closing.
  for (Recordset* r : open) r->Close();
  recordsets_.clear();
  if (backend_) backend_->close();
  target_ = nullptr;
  backend_.reset();
  // With the name forgotten, a later RelockImport returns true without taking a lock.
  importLock_.clear();
  importLocked_ = false;
}

void Connection::Execute(const std::string& sql) { target(throwSourceReadOnly).execute(sql); }

void Connection::CommandTimeout(int seconds) {
  // Kept for the next Open as well; on the source or while closed, storing it is all that happens.
  commandTimeout_ = seconds;
  if (target_) target_->commandTimeout(seconds);
}

bool Connection::LockImport(const std::string& table) {
  if (!target(throwNotAllowed).lockForSession(table, kImportLockWaitSeconds, keepWaiting_))
    return false;
  // Reached only once the lock is held, so a stopped wait or an error leaves both fields as they
  // were.
  importLock_ = table;
  importLocked_ = true;
  return true;
}

std::vector<std::vector<std::string>> Connection::IndexColumns(const std::string& table) {
  return target(throwNotAllowed).indexColumns(table);
}

void Connection::UnlockImport() {
  if (!importLocked_) return;
  target(throwNotAllowed).unlockForSession(importLock_);
  // importLock_ keeps the table's name, which RelockImport needs.
  importLocked_ = false;
}

bool Connection::RelockImport() {
  if (importLocked_ || importLock_.empty()) return true;
  return LockImport(std::string(importLock_));
}

size_t Connection::parameterLimit() { return target(throwNotAllowed).parameterLimit(); }

detail::Backend& Connection::backend() {
  if (!backend_) throwClosed();
  return *backend_;
}

detail::TargetBackend& Connection::target(void (*refuseSource)()) {
  // Checked first, so a closed connection raises the closed error, not refuseSource's.
  // refuseSource must throw: returning would lead to a null dereference below.
  backend();
  if (!target_) refuseSource();
  return *target_;
}

void Connection::attach(Recordset* r) {
  // Attaching twice keeps one entry, so one detach is enough to remove it.
  if (std::find(recordsets_.begin(), recordsets_.end(), r) == recordsets_.end())
    recordsets_.push_back(r);
}

void Connection::detach(Recordset* r) noexcept {
  recordsets_.erase(std::remove(recordsets_.begin(), recordsets_.end(), r), recordsets_.end());
}

}  // namespace store
