#include "app/shell/MenuBarIconLabel.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <span>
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

/// A character of the label painted on its own, once, to be copied into each later label:
/// rasterising a glyph costs far more than copying its pixels, and the label changes every
/// minute. The copy lands on whole pixels, so the stamp is painted at the fraction of a pixel
/// its pen position has; with the same blending the label comes out as if painted directly.
struct Stamp {
    QImage image;
    /// Where the stamp's top-left goes, from the pen position's whole pixels.
    QPoint offset;
};

/// The lines of a time label: hours above minutes, as two short lines fill a square far better
/// than one wide one; a text without exactly these two parts stays one line. Views into the text.
struct Lines {
    std::array<QStringView, 2> parts;
    std::size_t count = 0;

    explicit Lines(const QString& text) {
        const qsizetype colon = text.indexOf(u':');
        if (colon > 0 && colon + 1 < text.size() && text.indexOf(u':', colon + 1) < 0) {
            parts = {QStringView(text).left(colon), QStringView(text).mid(colon + 1)};
            count = 2;
        } else {
            parts[0] = QStringView(text);
            count = 1;
        }
    }
    std::span<const QStringView> all() const { return {parts.data(), count}; }
};

/// Everything about a time label that does not depend on which digits it shows: the fitted font,
/// the lines' layouts and the characters' advances. Every digit takes the widest digit's width
/// and the ink of all digits, so the layout depends on where the digits are, not on which they
/// are.
struct FittedLabel {
    /// What it was fitted to, in 64ths of a pixel, and the lines' shape: each line with its
    /// digits as '0', the lines ended by '\n'.
    int areaWidth = 0;
    int areaHeight = 0;
    int gap = 0;
    QString shape;

    QFont font;
    std::vector<LineLayout> layouts;
    /// The lines' ink and the gaps between them.
    qreal height = 0;
    std::array<qreal, 10> digitAdvances{};
    /// The advance of each character of each line; used for those that are no digits.
    std::vector<std::vector<qreal>> advances;
    /// Each character as painted so far, by character and the fraction of a pixel its pen
    /// position had (see `characterStamp`).
    mutable QHash<quint32, Stamp> stamps;

    /// Whether `lines` have this label's shape, compared without building a string.
    bool hasShape(std::span<const QStringView> lines) const {
        qsizetype at = 0;
        for (const QStringView line : lines) {
            if (at + line.size() >= shape.size() || shape[at + line.size()] != u'\n') {
                return false;
            }
            for (const QChar c : line) {
                if (shape[at++] != (c.isDigit() ? QChar(u'0') : c)) {
                    return false;
                }
            }
            ++at;
        }
        return at == shape.size();
    }
};

constexpr int sixtyFourths(qreal value) {
    return qRound(value * 64);
}

/// Characters are painted on their own with these settings; `warmDigits` paints with the same.
void paintCharacters(QImage& image, const QFont& font, const QPointF& at, const QString& text) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(at, text);
}

/// Has the font engine load the ten digits of a font just fitted: loading a hinted glyph costs
/// far more than painting a label, and would otherwise come once for each digit as the time
/// first shows it. Only the engine's glyphs are kept, not images of digits not shown yet.
void warmDigits(const QFont& font) {
    static const QString kDigits = QStringLiteral("0123456789");
    const QFontMetricsF metrics(font);
    const QRectF box = metrics.boundingRect(kDigits);
    QImage scratch(std::max(1, static_cast<int>(std::ceil(box.width())) + 4),
                   std::max(1, static_cast<int>(std::ceil(box.height())) + 4),
                   QImage::Format_ARGB32_Premultiplied);
    scratch.fill(Qt::transparent);
    paintCharacters(scratch, font, QPointF(2 - box.left(), 2 - box.top()), kDigits);
}

/// The fitted label, worked out once per font, icon size and shape of the lines: fitting tries
/// font sizes from the largest down, each loading a font engine of its own, and laying out
/// shapes text; both cost far more than painting the label, which happens every minute. The
/// font is kept with it, and with the font its engine. A lookup builds no string: it runs on
/// every repaint.
const FittedLabel& fittedLabel(std::span<const QStringView> lines, const QSizeF& area, qreal gap) {
    static std::vector<std::unique_ptr<FittedLabel>> fitted;
    static QFont fittedFor;
    static const bool followsFonts = [] {
        // Fonts added or removed change what a family name resolves to.
        if (qGuiApp) {
            QObject::connect(qGuiApp, &QGuiApplication::fontDatabaseChanged, qGuiApp,
                             [] { fitted.clear(); });
        }
        return true;
    }();
    Q_UNUSED(followsFonts);
    // A font of the same settings shares its data with the application's: compared by pointer.
    if (const QFont font; !(font == fittedFor)) {
        fitted.clear();
        fittedFor = font;
    }
    const int areaWidth = sixtyFourths(area.width());
    const int areaHeight = sixtyFourths(area.height());
    const int gapWidth = sixtyFourths(gap);
    for (const auto& label : fitted) {
        if (label->areaWidth == areaWidth && label->areaHeight == areaHeight &&
            label->gap == gapWidth && label->hasShape(lines)) {
            return *label;
        }
    }
    auto label = std::make_unique<FittedLabel>();
    label->areaWidth = areaWidth;
    label->areaHeight = areaHeight;
    label->gap = gapWidth;
    QStringList shapes;
    for (const QStringView line : lines) {
        QString shape;
        for (const QChar c : line) {
            shape += c.isDigit() ? QLatin1Char('0') : c;
        }
        label->shape += shape + QLatin1Char('\n');
        shapes.append(shape);
    }
    label->font = fittingFont(shapes, area, gap);
    const QFontMetricsF metrics(label->font);
    label->height = gap * static_cast<qreal>(lines.size() - 1);
    for (const QString& shape : shapes) {
        label->layouts.push_back(layOut(metrics, shape));
        label->height += label->layouts.back().inkHeight;
        std::vector<qreal> advances;
        for (const QChar c : shape) {
            advances.push_back(metrics.horizontalAdvance(c));
        }
        label->advances.push_back(std::move(advances));
    }
    for (int digit = 0; digit < 10; ++digit) {
        label->digitAdvances[static_cast<std::size_t>(digit)] =
            metrics.horizontalAdvance(QChar(u'0' + digit));
    }
    warmDigits(label->font);
    if (fitted.size() > 64) {
        fitted.clear();
    }
    fitted.push_back(std::move(label));
    return *fitted.back();
}

const Stamp& characterStamp(const FittedLabel& fitted, QChar character, qreal fraction) {
    const auto key = (static_cast<quint32>(character.unicode()) << 8) |
                     static_cast<quint32>(std::lround(fraction * 64));
    if (const auto it = fitted.stamps.constFind(key); it != fitted.stamps.constEnd()) {
        return *it;
    }
    // Room for the antialiased edge beyond the glyph's box.
    constexpr int kMargin = 2;
    const QRectF box = QFontMetricsF(fitted.font).boundingRect(QString(character));
    const QPoint offset(static_cast<int>(std::floor(box.left())) - kMargin,
                        static_cast<int>(std::floor(box.top())) - kMargin);
    const int width = static_cast<int>(std::ceil(box.right() + fraction)) + kMargin - offset.x();
    const int height = static_cast<int>(std::ceil(box.bottom())) + kMargin - offset.y();
    QImage image(std::max(1, width), std::max(1, height), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    paintCharacters(image, fitted.font, QPointF(fraction - offset.x(), -offset.y()),
                    QString(character));
    return *fitted.stamps.insert(key, Stamp{image, offset});
}

void paintTime(QPainter& painter, const QRectF& bounds, const QString& text) {
    const Lines lines(text);
    const qreal side = bounds.width();
    const qreal margin = std::max<qreal>(1.0, std::round(side * 0.07));
    const qreal gap = std::max<qreal>(1.0, std::round(side * 0.06));
    const QRectF area = bounds.adjusted(margin, margin, -margin, -margin);
    const FittedLabel& fitted = fittedLabel(lines.all(), area.size(), gap);

    qreal top = std::round(area.top() + (area.height() - fitted.height) / 2);
    for (std::size_t i = 0; i < fitted.layouts.size(); ++i) {
        const LineLayout& layout = fitted.layouts[i];
        const QStringView line = lines.parts[i];
        // Each line on whole pixels, so both lines come out equally sharp.
        const qreal left = std::round(area.left() + (area.width() - layout.width) / 2);
        const qreal baseline = std::round(top - layout.inkTop);
        for (qsizetype c = 0; c < line.size(); ++c) {
            const auto index = static_cast<std::size_t>(c);
            const auto [cellLeft, cellWidth] = layout.cells[index];
            const QChar character = line[c];
            const bool asciiDigit = character >= u'0' && character <= u'9';
            const qreal advance =
                asciiDigit
                    ? fitted.digitAdvances[static_cast<std::size_t>(character.unicode() - u'0')]
                    : fitted.advances[i][index];
            const qreal x = left + cellLeft + (cellWidth - advance) / 2;
            const qreal whole = std::floor(x);
            const Stamp& stamp = characterStamp(fitted, character, x - whole);
            painter.drawImage(QPoint(static_cast<int>(whole) + stamp.offset.x(),
                                     static_cast<int>(baseline) + stamp.offset.y()),
                              stamp.image);
        }
        top += std::round(layout.inkHeight) + gap;
    }
}

/// The label as an icon that paints each size when it is first asked for: an XEmbed tray paints
/// the one size of its slot, a window list the few it shows, and nothing paints the others.
class LabelIconEngine final : public QIconEngine {
  public:
    LabelIconEngine(MenuBarIconLabel label, std::span<const int> sizes)
        : label_(std::move(label)), sizes_(sizes) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode /*mode*/,
               QIcon::State /*state*/) override {
        const int side = std::min(rect.width(), rect.height());
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const int pixels = qRound(side * scale);
        if (pixels <= 0) {
            return;
        }
        const QRect target(rect.x() + (rect.width() - side) / 2,
                           rect.y() + (rect.height() - side) / 2, side, side);
        painter->drawImage(target, painted(pixels));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode /*mode*/, QIcon::State /*state*/) override {
        const int side = std::min(size.width(), size.height());
        return side > 0 ? QPixmap::fromImage(painted(side)) : QPixmap();
    }

    QSize actualSize(const QSize& size, QIcon::Mode /*mode*/, QIcon::State /*state*/) override {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }

    QList<QSize> availableSizes(QIcon::Mode /*mode*/, QIcon::State /*state*/) override {
        QList<QSize> sizes;
        for (const int size : sizes_) {
            sizes.append(QSize(size, size));
        }
        return sizes;
    }

    QString key() const override { return QStringLiteral("orbenu-label"); }
    QIconEngine* clone() const override { return new LabelIconEngine(label_, sizes_); }

  private:
    const QImage& painted(int side) {
        for (const auto& [size, image] : painted_) {
            if (size == side) {
                return image;
            }
        }
        painted_.emplace_back(side, label_.render(side));
        return painted_.back().second;
    }

    const MenuBarIconLabel label_;
    /// The sizes it names (one of the label's static lists); any other is painted when asked.
    const std::span<const int> sizes_;
    std::vector<std::pair<int, QImage>> painted_;
};

/// The label's rounded square at `size` pixels, painted once per size: every label starts
/// from a copy of it.
QImage background(int size) {
    static std::vector<std::pair<int, QImage>> painted;
    for (const auto& [side, image] : painted) {
        if (side == size) {
            return image;
        }
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(0, 0, size, size);
    QPainterPath shape;
    shape.addRoundedRect(bounds, size * 0.18, size * 0.18);
    painter.fillPath(shape, kBackground);
    painter.end();
    if (painted.size() >= 16) {
        painted.clear();
    }
    painted.emplace_back(size, image);
    return image;
}

}  // namespace

QImage MenuBarIconLabel::render(int size) const {
    QImage image = background(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF bounds(0, 0, size, size);
    if (showsTime) {
        paintTime(painter, bounds, formattedTime);
    } else {
        paintClock(painter, bounds);
    }
    painter.end();
    return image;
}

QIcon MenuBarIconLabel::icon() const {
    return QIcon(new LabelIconEngine(*this, kIconSizes));
}

QIcon MenuBarIconLabel::applicationIcon() {
    QIcon icon(new LabelIconEngine(MenuBarIconLabel{}, kWindowIconSizes));
    // Large enough for a window switcher.
    icon.addPixmap(QPixmap::fromImage(MenuBarIconLabel{}.render(256)));
    return icon;
}

QString MenuBarIconLabel::toolTip() const {
    return showsTime ? QStringLiteral("Orbenu – %1").arg(formattedTime) : QStringLiteral("Orbenu");
}

}  // namespace quorvel
