/*
 * Draws the tray icon into a square transparent image: a green rounded tile first and over it, in
 * white, either the time fitted to the width or a clock glyph.
 */
#include "TrayIconRenderer.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace quorvel {

namespace {

// Lengths are shares of the width, so the glyph keeps its proportions: at 64 pixels the line is
// about 5 wide and the face spans 12.8 to 51.2.
void paintClock(QPainter& painter, const QRectF& bounds) {
    const qreal side = bounds.width();
    QPen pen(Qt::white, side * 0.08, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF face = bounds.adjusted(side * 0.2, side * 0.2, -side * 0.2, -side * 0.2);
    painter.drawEllipse(face);
    const QPointF centre = face.center();
    painter.drawLine(centre, QPointF(centre.x(), face.top() + face.height() * 0.22));
    painter.drawLine(centre, QPointF(face.right() - face.width() * 0.25, centre.y()));
}

void paintTime(QPainter& painter, const QRectF& bounds, const QString& text) {
    QFont font;
    font.setBold(true);
    font.setPixelSize(100);
    // Fit the text to the icon's width: the label is all that carries the information.
    const QFontMetricsF metrics(font);
    const qreal available = bounds.width() * 0.92;
    // An empty text has no width; the minimum of 1 avoids dividing by zero.
    const qreal scale = available / std::max<qreal>(metrics.horizontalAdvance(text), 1.0);
    // The text was measured at 100 pixels, so the scale gives the size directly: a 64-pixel icon
    // has 58.88 available, and a text 290 wide gets 20 pixels. Short text stops at 60, long text
    // at 6.
    font.setPixelSize(std::max(6, static_cast<int>(100 * std::min<qreal>(scale, 0.6))));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(bounds, Qt::AlignCenter, text);
}

}  // namespace

QImage renderTrayIcon(const QString& timeText, bool showsTime, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF bounds(0, 0, size, size);
    QPainterPath background;
    background.addRoundedRect(bounds.adjusted(1, 1, -1, -1), size * 0.18, size * 0.18);
    painter.fillPath(background, QColor(0x2F, 0x6F, 0x5E));
    if (showsTime) {
        paintTime(painter, bounds, timeText);
    } else {
        paintClock(painter, bounds);
    }
    // The painter has to let go of the image before it is returned.
    painter.end();
    return image;
}

}  // namespace quorvel
