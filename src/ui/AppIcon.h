#pragma once

// The program's own icon.

#include <QIcon>

namespace ui {

/// The program's own icon: a table with an arrow into a database, at 16 and 32 pixels.
QIcon appIcon();

}  // namespace ui
