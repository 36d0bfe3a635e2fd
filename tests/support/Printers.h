#pragma once

// How test failures show the engine's outcomes: by name, not as bytes.

#include <ostream>

#include "engine/ImportCommand.h"

namespace engine {

inline void PrintTo(ImportOutcome o, std::ostream* os) {
  static const char* const names[] = {"Refused", "NotConfirmed", "Completed", "Stopped", "Failed"};
  *os << names[static_cast<int>(o)];
}

}  // namespace engine
