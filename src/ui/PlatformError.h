#pragma once

#include <stdexcept>
#include <string>

namespace ui {

/// A failing window-platform operation, such as pointing the folder list at an unreadable drive.
class PlatformError : public std::runtime_error {
 public:
  PlatformError(int number, const std::string& description)
      : std::runtime_error(description), number_(number) {}
  int number() const noexcept { return number_; }

 private:
  int number_;
};

}  // namespace ui
