// Where the Access reader executable is, found from the running program's own location.
#pragma once

#include <string>

namespace store {

/// The reader's file name.
inline constexpr const char* kReaderName = "importa-leitor-mdb";

/// The first executable reader among: beside the program, in ../libexec (an installed tree),
/// and in src/store of a build tree above the program. Only places relative to the program, so
/// a moved build tree or installed tree finds its own reader. Empty when none is there.
std::string readerPath();

/// The same search from a given program path.
std::string readerPathFor(const std::string& programPath);

}  // namespace store
