// Painting the focus ring over a list's frame.
#include "FocusRing.h"

#include <QPainter>
#include <QWidget>

namespace ui {

void paintFocusRing(QWidget* widget) {
  // The style marks a list's focus only on its current item, faintly, and not at all when the
  // list is empty: a keyboard user would not see where Tab landed.
  if (!widget->hasFocus()) return;
  QPainter p(widget);
  QPen pen(widget->palette().color(QPalette::Highlight));
  pen.setWidth(2);
  pen.setJoinStyle(Qt::MiterJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(widget->rect()).adjusted(1, 1, -1, -1));
}

}  // namespace ui
