#pragma once

// Store-private: what each platform reads the Access source with, and which driver reaches the
// target by default (SystemDriversPosix.cpp, SystemDriversWindows.cpp).

#include <memory>
#include <string>

#include "Backend.h"

namespace store::detail {

/// Opens the Access file the source connection string names, read only. \throws Error
std::unique_ptr<Backend> openSource(const std::string& connectionString, const std::string& dbq);

/// The ODBC driver behind SQLOLEDB when IMPORTA_SQLOLEDB_DRIVER names none.
std::string defaultTargetDriver();

}  // namespace store::detail
