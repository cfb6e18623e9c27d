#include "MenuBarIconLabel.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace quorvel {

namespace {

const QColor kBackground(0x2F, 0x6F, 0x5E);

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

QFont digitFont(int pixelSize) {
    QFont font;
    font.setBold(true);
    font.setPixelSize(pixelSize);
    // Whole-pixel glyph edges: at tray sizes a blurred stroke costs more legibility than a
    // slightly uneven one.
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

/// One line of the label laid out with tabular digits: every digit takes the width of the
/// widest one, so the line keeps its width and each digit its place whatever the time, also in
/// fonts whose digits differ in width. Its height is the ink of all digits, for the same reason.
struct LineLayout {
    /// Each character's cell: its left edge and width.
    std::vector<std::pair<qreal, qreal>> cells;
    qreal width = 0;
    /// The ink's top and height relative to the baseline.
    qreal inkTop = 0;
    qreal inkHeight = 0;
};

LineLayout layOut(const QFontMetricsF& metrics, const QString& line) {
    static const QString kDigits = QStringLiteral("0123456789");
    qreal digitWidth = 0;
    for (const QChar digit : kDigits) {
        digitWidth = std::max(digitWidth, metrics.horizontalAdvance(digit));
    }
    LineLayout layout;
    QRectF ink = metrics.tightBoundingRect(line);
    for (const QChar c : line) {
        const qreal width = c.isDigit() ? digitWidth : metrics.horizontalAdvance(c);
        layout.cells.emplace_back(layout.width, width);
        layout.width += width;
        if (c.isDigit()) {
            ink = ink.united(metrics.tightBoundingRect(kDigits));
        }
    }
    layout.inkTop = ink.top();
    layout.inkHeight = ink.height();
    return layout;
}

/// The largest font whose lines, stacked with `gap` between them, fit into `area`. The fit is
/// measured on the glyphs' inked height, not the font's line height: digits have no
/// descenders, and the line height would waste a third of a 22 px icon.
QFont fittingFont(const QStringList& lines, const QSizeF& area, qreal gap) {
    for (int pixelSize = static_cast<int>(area.height()); pixelSize > 4; --pixelSize) {
        const QFont font = digitFont(pixelSize);
        const QFontMetricsF metrics(font);
        qreal width = 0;
        qreal height = gap * static_cast<qreal>(lines.size() - 1);
        for (const QString& line : lines) {
            const LineLayout layout = layOut(metrics, line);
            width = std::max(width, layout.width);
            height += layout.inkHeight;
        }
        if (width <= area.width() && height <= area.height()) {
            return font;
        }
    }
    return digitFont(4);
}

void paintTime(QPainter& painter, const QRectF& bounds, const QString& text) {
    // Hours above minutes: two short lines fill a square far better than one wide one.
    QStringList lines = text.split(QLatin1Char(':'));
    if (lines.size() != 2 || lines.contains(QString())) {
        lines = QStringList{text};
    }
    const qreal side = bounds.width();
    const qreal margin = std::max<qreal>(1.0, std::round(side * 0.07));
    const qreal gap = std::max<qreal>(1.0, std::round(side * 0.06));
    const QRectF area = bounds.adjusted(margin, margin, -margin, -margin);
    const QFont font = fittingFont(lines, area.size(), gap);
    const QFontMetricsF metrics(font);

    std::vector<LineLayout> layouts;
    qreal total = gap * static_cast<qreal>(lines.size() - 1);
    for (const QString& line : lines) {
        layouts.push_back(layOut(metrics, line));
        total += layouts.back().inkHeight;
    }
    painter.setFont(font);
    painter.setPen(Qt::white);
    qreal top = std::round(area.top() + (area.height() - total) / 2);
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        const LineLayout& layout = layouts[i];
        const QString& line = lines[static_cast<int>(i)];
        // Each line on whole pixels, so both lines come out equally sharp.
        const qreal left = std::round(area.left() + (area.width() - layout.width) / 2);
        const qreal baseline = std::round(top - layout.inkTop);
        for (int c = 0; c < line.size(); ++c) {
            const auto [cellLeft, cellWidth] = layout.cells[static_cast<std::size_t>(c)];
            const QString character(line[c]);
            const qreal x =
                left + cellLeft + (cellWidth - metrics.horizontalAdvance(character)) / 2;
            painter.drawText(QPointF(x, baseline), character);
        }
        top += std::round(layout.inkHeight) + gap;
    }
}

}  // namespace

QImage MenuBarIconLabel::render(int size) const {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF bounds(0, 0, size, size);
    QPainterPath background;
    background.addRoundedRect(bounds, size * 0.18, size * 0.18);
    painter.fillPath(background, kBackground);
    if (showsTime) {
        paintTime(painter, bounds, formattedTime);
    } else {
        paintClock(painter, bounds);
    }
    painter.end();
    return image;
}

QIcon MenuBarIconLabel::icon() const {
    QIcon icon;
    for (const int size : kIconSizes) {
        icon.addPixmap(QPixmap::fromImage(render(size)));
    }
    return icon;
}

QIcon MenuBarIconLabel::applicationIcon() {
    QIcon icon = MenuBarIconLabel{}.icon();
    // Large enough for a window switcher.
    icon.addPixmap(QPixmap::fromImage(MenuBarIconLabel{}.render(256)));
    return icon;
}

QString MenuBarIconLabel::toolTip() const {
    return showsTime ? QStringLiteral("Orbenu – %1").arg(formattedTime) : QStringLiteral("Orbenu");
}

}  // namespace quorvel
