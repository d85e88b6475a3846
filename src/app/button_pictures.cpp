#include "app/button_pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>

namespace {

// A transparent picture of the given size with a painter ready for smooth, round strokes.
template <class Draw>
QPixmap draw_picture(int width, int height, Draw&& draw) {
  QPixmap picture(width, height);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  draw(painter);
  return picture;
}

QPen stroke(const QColor& colour, qreal width) {
  return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

}  // namespace

QPixmap context_help_picture() {
  return draw_picture(41, 45, [](QPainter& p) {
    p.setPen(stroke(Qt::black, 4));
    // The question mark in the upper right: hook, stem and dot.
    QPainterPath hook;
    hook.moveTo(20, 10);
    hook.arcTo(QRectF(20, 3, 14, 14), 180, -270);
    hook.lineTo(27, 22);
    p.drawPath(hook);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawEllipse(QPointF(27, 29), 2.6, 2.6);
    // The arrow to the lower left.
    p.setPen(stroke(Qt::black, 3));
    p.drawLine(QPointF(17, 29), QPointF(6, 40));
    p.setPen(Qt::NoPen);
    p.drawPolygon(QPolygonF({QPointF(2, 43), QPointF(2, 32), QPointF(13, 43)}));
  });
}

QPixmap ok_picture() {
  return draw_picture(44, 36, [](QPainter& p) {
    p.setPen(stroke(QColor(0, 160, 0), 6));
    p.drawPolyline(QPolygonF({QPointF(5, 19), QPointF(16, 30), QPointF(39, 6)}));
  });
}

QPixmap cancel_picture() {
  return draw_picture(37, 39, [](QPainter& p) {
    p.setPen(stroke(QColor(220, 0, 0), 6));
    p.drawLine(QPointF(6, 6), QPointF(31, 33));
    p.drawLine(QPointF(31, 6), QPointF(6, 33));
  });
}
