/*
 * Tells the user in a blocking dialog why the app cannot use its data. A static factory first
 * turns the error or the path into translated strings; the constructor then puts them into a
 * headline and a body label above a single button, and run() holds the caller until the dialog
 * closes. The strings are looked up when the content is built, so a translator has to be installed
 * before the factory is called, not just before the window is shown.
 */
#include "app/shell/StartFailureWindow.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "app/shell/MenuBarIconLabel.h"

namespace quorvel {

namespace {

// The German text is itself the lookup key, and Qt returns it unchanged when no translation is
// found; rewording a literal therefore orphans its translations.
QString translated(const char* text) {
    return QCoreApplication::translate("StartFailureWindow", text);
}

QString reasonText(StorageOpenError::Kind kind) {
    using Kind = StorageOpenError::Kind;
    // There is no default label, so compilers that check enum switches can point out a newly added
    // kind; until it gets a case, it ends in the unknown-error text below.
    switch (kind) {
        case Kind::folderUnavailable:
            return translated("Der Ordner für die Datei fehlt und kann nicht angelegt werden.");
        case Kind::notAFile:
            return translated(
                "An der Stelle der Datei liegt ein Ordner oder etwas anderes als "
                "eine Datei.");
        case Kind::readOnly:
            return translated(
                "Die Datei oder ihr Ordner ist schreibgeschützt, daher könnte "
                "Orbenu nichts speichern.");
        case Kind::unreadable:
            return translated("Die Datei kann nicht gelesen werden.");
        case Kind::notADatabase:
            return translated("Die Datei enthält keine Daten von Orbenu.");
        case Kind::damaged:
            return translated("Die Datei ist beschädigt oder unvollständig.");
        case Kind::foreignLayout:
            return translated("Die Datei ist eine Datenbank, aber nicht die von Orbenu.");
        case Kind::other:
            break;
    }
    return translated("Die Datenbank meldet einen unbekannten Fehler.");
}

QString fileLine(const std::filesystem::path& file) {
    // The path is inserted after the lookup, so one translation serves every file; a translation
    // has to keep the %1 or the path is lost.
    return translated("Datei: %1").arg(QString::fromStdString(file.string()));
}

}  // namespace

StartFailureWindow::Content StartFailureWindow::openFailure(const StorageOpenError& error) {
    return Content{
        .headline = translated("Orbenu kann seine Daten nicht öffnen."),
        .file = fileLine(error.file()),
        .reason = reasonText(error.kind()),
        .closing = translated("Die Datei wurde nicht verändert. Sichere oder ersetze sie und "
                              "starte Orbenu dann erneut."),
    };
}

StartFailureWindow::Content StartFailureWindow::storeInUse(const std::filesystem::path& storeFile) {
    return Content{
        .headline = translated("Orbenu läuft bereits mit diesen Daten."),
        .file = fileLine(storeFile),
        .reason = translated("Ein anderes laufendes Orbenu, etwa in einer anderen Sitzung, "
                             "verwendet die Datei."),
        .closing = translated("Beende es zuerst und starte Orbenu dann erneut."),
    };
}

StartFailureWindow::StartFailureWindow(const Content& content, QWidget* parent)
    // A title and a close button only: a message of a few lines has nothing to maximise.
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      headline_(new QLabel(this)),
      body_(new QLabel(this)),
      quit_(new QPushButton(translated("Beenden"), this)) {
    setWindowTitle(QStringLiteral("Orbenu"));
    setWindowIcon(MenuBarIconLabel::applicationIcon());
    setObjectName(QStringLiteral("startFailureWindow"));
    // Paths and reasons are shown as they are: a file name is never markup.
    for (QLabel* label : {headline_, body_}) {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    QFont bold = headline_->font();
    bold.setBold(true);
    headline_->setFont(bold);
    headline_->setText(content.headline);
    // The body is one label: the file line, the reason directly below it, then a blank line and
    // the closing advice.
    body_->setText(content.file + QLatin1Char('\n') + content.reason + QStringLiteral("\n\n") +
                   content.closing);
    // Both labels wrap, so without a minimum width the layout could settle on a narrow, tall
    // column.
    body_->setMinimumWidth(420);

    auto* buttons = new QDialogButtonBox(this);
    // The accept role makes a click arrive as the box's accepted signal, which ends exec() through
    // accept().
    buttons->addButton(quit_, QDialogButtonBox::AcceptRole);
    quit_->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(headline_);
    layout->addWidget(body_);
    layout->addWidget(buttons);
    // One size, the text's, so a window manager offers no maximize either. Not on Wayland: Qt
    // draws the window's frame there with a maximize button of its own, and a compositor that
    // maximizes a window of fixed size ends the app's connection.
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        layout->setSizeConstraint(QLayout::SetFixedSize);
    }
}

void StartFailureWindow::run(int autoCloseMs) {
    // The timer clicks the real button, so an unattended run ends the same way as a user's click.
    // With the button as its context, the timer does nothing once the button is destroyed. Zero or
    // a negative value sets no timer.
    if (autoCloseMs > 0) {
        QTimer::singleShot(autoCloseMs, quit_, &QPushButton::click);
    }
    exec();
}

}  // namespace quorvel
