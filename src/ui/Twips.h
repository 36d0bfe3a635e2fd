#pragma once

// Lengths in twips, the unit the window's layout is given in, turned into pixels.

#include <QRect>

namespace ui {

/// Twips per inch: window geometry is given in twips, as single-precision numbers.
inline constexpr float kTwipsPerInch = 1440.0f;

/// Pixels for a length in twips at a screen's dots per inch.
int toPixels(float twips, float dpi);
/// Twips for a length in pixels.
float toTwips(int pixels, float dpi);
/// A rectangle given in twips, in pixels.
QRect twipsRect(float left, float top, float width, float height, float dpi);

/// Where Form_Load puts a window: half the screen less half the window, each axis.
struct Placement {
  float top, left;
};
Placement centredPlacement(float screenWidth, float screenHeight, float windowWidth,
                           float windowHeight);

}  // namespace ui
