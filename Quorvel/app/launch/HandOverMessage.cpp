/*
 * Turns a HandOver into one byte message and back. encode writes the current header, while decode
 * accepts both headers and takes the first part as the token only when the header promises one.
 * Wrong framing refuses the whole message, whereas a bad token merely becomes empty and the
 * arguments still count.
 */
#include "app/launch/HandOverMessage.h"

namespace quorvel {

namespace {

constexpr char kMessageHeader[] = "orbenu-handover-2\n";
constexpr char kFirstMessageHeader[] = "orbenu-handover-1\n";

/// The longest activation token passed on; desktops' tokens are far shorter.
constexpr qsizetype kMaxTokenLength = 1024;

/// A token goes into the environment and on to the compositor: only printable ASCII of a
/// sane length is kept.
QString acceptedToken(const QString& token) {
    if (token.size() > kMaxTokenLength) {
        return {};
    }
    for (const QChar c : token) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7e) {
            return {};
        }
    }
    return token;
}

}  // namespace

QByteArray HandOver::encode() const {
    QByteArray payload(kMessageHeader);
    payload.append(activationToken.toUtf8());
    payload.append('\0');
    for (const QString& argument : arguments) {
        payload.append(argument.toUtf8());
        payload.append('\0');
    }
    return payload;
}

std::optional<HandOver> HandOver::decode(const QByteArray& message) {
    const bool withToken = message.startsWith(kMessageHeader);
    if (!withToken && !message.startsWith(kFirstMessageHeader)) {
        return std::nullopt;
    }
    // One offset strips either header, so both must have the same length; the -1 below leaves out
    // the literal's own NUL.
    static_assert(sizeof(kMessageHeader) == sizeof(kFirstMessageHeader));
    QByteArray body = message.mid(static_cast<qsizetype>(sizeof(kMessageHeader) - 1));
    if (!body.isEmpty() && !body.endsWith('\0')) {
        return std::nullopt;
    }
    QList<QByteArray> parts;
    if (!body.isEmpty()) {
        // Without this, split would yield an extra empty part: "tok\0a\0" gives "tok" and "a", and
        // a lone "\0" gives an empty token with no arguments.
        body.chop(1);
        parts = body.split('\0');
    }
    HandOver handOver;
    if (withToken) {
        if (parts.isEmpty()) {
            return std::nullopt;
        }
        handOver.activationToken = acceptedToken(QString::fromUtf8(parts.takeFirst()));
    }
    for (const QByteArray& part : parts) {
        handOver.arguments.append(QString::fromUtf8(part));
    }
    return handOver;
}

}  // namespace quorvel
