// Converting between twips and pixels, and centring a window on the screen.
#include "Twips.h"

#include <cmath>

namespace ui {

int toPixels(float twips, float dpi) {
  return static_cast<int>(std::lround(twips * dpi / kTwipsPerInch));
}

float toTwips(int pixels, float dpi) { return static_cast<float>(pixels) * kTwipsPerInch / dpi; }

QRect twipsRect(float left, float top, float width, float height, float dpi) {
  return QRect(toPixels(left, dpi), toPixels(top, dpi), toPixels(width, dpi),
               toPixels(height, dpi));
}

Placement centredPlacement(float screenWidth, float screenHeight, float windowWidth,
                           float windowHeight) {
  return {screenHeight / 2 - windowHeight / 2, screenWidth / 2 - windowWidth / 2};
}

}  // namespace ui
