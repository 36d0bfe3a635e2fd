// Drawing the program's icon at each size it is shown in.
#include "AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace ui {

namespace {

// Draws a table, a cylinder and an arrow on a grid of 32 units, scaled by u to the size asked for.
// At 48 pixels u is 1.5, so the table's 15 units span 22.5 pixels. appIcon calls this once for
// each of its three sizes, so each is drawn afresh, not scaled from another.
QPixmap draw(int size) {
  QPixmap p(size, size);
  p.fill(Qt::transparent);
  QPainter g(&p);
  // Smoothing is off at 16 pixels and on above.
  g.setRenderHint(QPainter::Antialiasing, size > 16);
  const qreal u = size / 32.0;
  // A grid: the Access table.
  g.setPen(QPen(QColor(90, 30, 30), 1));
  g.setBrush(QColor(250, 235, 215));
  g.drawRect(QRectF(2 * u, 3 * u, 15 * u, 14 * u));
  g.setBrush(QColor(165, 40, 40));
  g.drawRect(QRectF(2 * u, 3 * u, 15 * u, 4 * u));
  g.drawLine(QPointF(2 * u, 12 * u), QPointF(17 * u, 12 * u));
  g.drawLine(QPointF(9.5 * u, 7 * u), QPointF(9.5 * u, 17 * u));
  // A cylinder: the company's database.
  g.setPen(QPen(QColor(20, 50, 110), 1));
  g.setBrush(QColor(70, 130, 200));
  QRectF body(15 * u, 17 * u, 14 * u, 12 * u);
  g.drawRect(body);
  g.drawEllipse(QRectF(15 * u, 27 * u, 14 * u, 4 * u));
  g.setBrush(QColor(140, 190, 240));
  // Drawn after the body so that it covers the body's straight top edge.
  g.drawEllipse(QRectF(15 * u, 15 * u, 14 * u, 4 * u));
  // The arrow between them.
  g.setPen(Qt::NoPen);
  g.setBrush(QColor(30, 140, 60));
  QPainterPath arrow;
  arrow.moveTo(4 * u, 20 * u);
  arrow.lineTo(9 * u, 20 * u);
  arrow.lineTo(9 * u, 17 * u);
  arrow.lineTo(14 * u, 23 * u);
  arrow.lineTo(9 * u, 29 * u);
  arrow.lineTo(9 * u, 26 * u);
  arrow.lineTo(4 * u, 26 * u);
  arrow.closeSubpath();
  g.drawPath(arrow);
  return p;
}

}  // namespace

QIcon appIcon() {
  QIcon icon;
  for (int size : {16, 32, 48}) icon.addPixmap(draw(size));
  return icon;
}

}  // namespace ui
