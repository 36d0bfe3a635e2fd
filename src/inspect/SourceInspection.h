#pragma once

// What a click on an Access file in the file list does.

#include "engine/Form.h"

namespace inspect {

/**
 * The file list's click: opens the selected Access file, counts the rows of MovCliente and
 * lists it with its count. Any failure ends it silently, the list left as it then was.
 */
class SourceInspection {
 public:
  explicit SourceInspection(engine::Form& form) : form_(form) {}

  /// Runs the inspection; true when MovCliente was listed.
  bool run() noexcept;

 private:
  engine::Form& form_;
};

}  // namespace inspect
