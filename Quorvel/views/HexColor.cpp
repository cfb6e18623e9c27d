/*
 * Turns a project's colour text into an opaque colour in three steps: the ends are trimmed, the
 * length is checked, and the leading hexadecimal run is read as one number. The check follows the
 * trim, so "#B4592E" passes as six. Six characters that are not hexadecimal do not give the grey;
 * they count as far as their digits go.
 */
#include "views/HexColor.h"

#include <QString>
#include <QTextBoundaryFinder>
#include <cstdint>

namespace quorvel {

namespace {

bool isAlphanumeric(char32_t codePoint) {
    switch (QChar::category(codePoint)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Number_DecimalDigit:
        case QChar::Number_Letter:
        case QChar::Number_Other:
            return true;
        default:
            return false;
    }
}

/// The text without non-alphanumeric code points at either end.
QString trimmedToAlphanumerics(QStringView text) {
    const QList<uint> codePoints = text.toUcs4();
    qsizetype first = 0;
    qsizetype last = codePoints.size();
    while (first < last && !isAlphanumeric(codePoints[first])) {
        ++first;
    }
    while (last > first && !isAlphanumeric(codePoints[last - 1])) {
        --last;
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()) + first,
                             last - first);
}

// Each move ends one grapheme, so a letter with its combining mark counts once; empty text gives
// 0.
qsizetype graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

int hexDigitValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') {
        return u - '0';
    }
    if (u >= 'a' && u <= 'f') {
        return u - 'a' + 10;
    }
    if (u >= 'A' && u <= 'F') {
        return u - 'A' + 10;
    }
    return -1;
}

/// The leading hexadecimal number of the text, after an optional "0x"; 0 when there is none.
std::uint64_t scanHex(const QString& text) {
    qsizetype i = 0;
    // The prefix is skipped only when a digit follows it. "0x12AB" passes as six characters and
    // reads as 0x12AB.
    if (text.size() > 2 && text[0] == QLatin1Char('0') &&
        (text[1] == QLatin1Char('x') || text[1] == QLatin1Char('X')) &&
        hexDigitValue(text[2]) >= 0) {
        i = 2;
    }
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = hexDigitValue(text[i]);
        if (digit < 0) {
            break;
        }
        // No overflow from colorFromHex: six graphemes hold at most six digits, which is 24 bits.
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    return value;
}

}  // namespace

QColor colorFromHex(QStringView text) {
    QString digits = trimmedToAlphanumerics(text);
    if (graphemeCount(digits) != 6) {
        digits = QString::fromLatin1(kFallbackColorHex);
    }
    const std::uint64_t value = scanHex(digits);
    // "B4592E" gives 180, 89, 46. A short run fills the low bytes first: "12zzzz" gives 0, 0, 18.
    return QColor::fromRgb(static_cast<int>((value >> 16) & 0xFF),
                           static_cast<int>((value >> 8) & 0xFF), static_cast<int>(value & 0xFF));
}

}  // namespace quorvel
