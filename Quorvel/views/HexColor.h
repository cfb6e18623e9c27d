#pragma once

#include <QColor>
#include <QStringView>

namespace quorvel {

/// The grey drawn for any project colour text that is not six characters long.
inline constexpr const char* kFallbackColorHex = "8A8F89";

/// An opaque sRGB colour from a project's colour text ("B4592E"). Never fails: characters that
/// are neither letters, marks nor numbers are cut from both ends, a text that is then not six
/// characters long gives the grey above, and only the leading run of hexadecimal digits counts.
QColor colorFromHex(QStringView text);

}  // namespace quorvel
