// On Linux the Access source is the project's own reader, in a child process, and the target is
// reached through FreeTDS.
#include "SystemDrivers.h"
#include "access/AccessBackend.h"

namespace store::detail {

std::unique_ptr<Backend> openSource(const std::string& /*connectionString*/,
                                    const std::string& dbq) {
  auto backend = std::make_unique<AccessBackend>();
  backend->open(dbq);
  return backend;
}

std::string defaultTargetDriver() { return "FreeTDS"; }

}  // namespace store::detail
