#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace quorvel {

/// What a later start hands to the running app: its arguments (without the program name) and
/// its activation token (the desktop's leave to raise a window), empty when it had none.
/// Thread contract: a plain value; any thread.
struct HandOver {
    QStringList arguments;
    QString activationToken;

    /// A header line, the token and then the arguments, each as UTF-8 ended by a NUL. Plain
    /// framing on purpose: the bytes come from another process and never size anything.
    QByteArray encode() const;
    /// The hand-over in `message`; none when it is not one. A message of the first version
    /// has no token; a token that is not plain printable text of a sane length is dropped.
    static std::optional<HandOver> decode(const QByteArray& message);
};

}  // namespace quorvel
