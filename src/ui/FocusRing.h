#pragma once

// The outline that shows which list holds the keyboard focus.

class QWidget;

namespace ui {

/// Paints a ring in the highlight colour over the edge of a widget that has the focus; call it
/// once the widget has painted itself.
void paintFocusRing(QWidget* widget);

}  // namespace ui
