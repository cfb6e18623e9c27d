#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <filesystem>

#include "platform/StorageOpenError.h"

namespace quorvel {

/// The one window of a start that cannot go on: it says why Orbenu cannot use its data, names
/// the file, and offers only "Beenden". Shown before any other window, in the language the
/// translator in force gives. Main thread only; `run` blocks in a local event loop.
class StartFailureWindow final : public QDialog {
    Q_OBJECT

  public:
    /// What the window says; built in the language in force when made.
    struct Content {
        QString headline;
        QString file;
        QString reason;
        QString closing;
    };

    /// The store could not be opened.
    static Content openFailure(const StorageOpenError& error);
    /// Another running copy, out of reach for a hand-over, holds the store.
    static Content storeInUse(const std::filesystem::path& storeFile);

    explicit StartFailureWindow(const Content& content, QWidget* parent = nullptr);

    /// Shows the window until the user presses "Beenden" or closes it. With `autoCloseMs`
    /// above zero, "Beenden" presses itself after that long (for unattended runs).
    void run(int autoCloseMs = 0);

    QString headlineText() const { return headline_->text(); }
    QString bodyText() const { return body_->text(); }
    QPushButton* quitButton() const { return quit_; }

  private:
    QLabel* headline_;
    QLabel* body_;
    QPushButton* quit_;
};

}  // namespace quorvel
