#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace store {

/// A failed store operation: a signed 32-bit number and a description.
class Error : public std::runtime_error {
 public:
  Error(int32_t number, const std::string& description)
      : std::runtime_error(description), number_(number), description_(description) {}

  /// The error's number; failure codes have the top bit set.
  int32_t Number() const noexcept { return number_; }
  /// The error's description, never holding the password.
  const std::string& Description() const noexcept { return description_; }

 private:
  int32_t number_;
  std::string description_;
};

/// Numbers the store raises.
inline constexpr int32_t kFailure = -2147467259;        // 0x80004005, what ODBC failures carry
inline constexpr int32_t kItemNotFound = -2146825023;   // 0x800A0CC1, no field of that name
inline constexpr int32_t kNotAllowed = -2146825069;     // 0x800A0C93, operation not allowed now
inline constexpr int32_t kOverflow = 6;

/// Another import into the same company holds the target's import lock.
inline constexpr const char* kImportRunningText = "Está a decorrer outra importação para esta empresa.";

/// The start of every description of an Access file the reader could not read through.
inline constexpr const char* kUnreadableText = "[HY000] O ficheiro não pôde ser lido: ";
/// A source file that changed while it was being read.
inline constexpr const char* kFileChangedText = "o ficheiro foi alterado durante a importação";

/// The description of a table whose walk ended short of the rows it declares.
inline std::string damagedFileText(unsigned long long walked, unsigned long long declared) {
  return "o ficheiro está danificado: lidos " + std::to_string(walked) + " de " +
         std::to_string(declared) + " registos";
}

/// Throws the overflow error (number 6, "Overflow").
[[noreturn]] inline void throwOverflow() { throw Error(kOverflow, "Overflow"); }

/// Throws the error of an import that found another one running into its company.
[[noreturn]] inline void throwImportRunning() { throw Error(kFailure, kImportRunningText); }

}  // namespace store
