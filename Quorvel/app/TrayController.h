#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <memory>

namespace quorvel {

/// The status icon: today's time painted into the icon and in its tooltip, a click that
/// toggles the panel, and a small menu. Only used where a tray host exists.
class TrayController final : public QObject {
    Q_OBJECT

  public:
    explicit TrayController(QObject* parent = nullptr);
    ~TrayController() override;

    static bool isAvailable();

    void show();
    /// Repaints the icon only when the text changes.
    void setTimeText(const QString& timeText, bool showsTime = true);
    QString timeText() const { return timeText_; }
    /// The icon's place on screen, when the host tells it (empty otherwise).
    QRect geometry() const;
    QString toolTip() const;
    /// Re-reads the menu's texts after a language change.
    void retranslate();
    /// The menu's entries, in order, without separators.
    QStringList menuTexts() const;
    /// Runs the menu entry at `index` as a click would.
    void trigger(int index);

  signals:
    void togglePanelRequested();
    void openPanelRequested();
    void settingsRequested();
    void quitRequested();

  private:
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    QAction* openAction_ = nullptr;
    QAction* settingsAction_ = nullptr;
    QAction* quitAction_ = nullptr;
    QString timeText_;
    bool showsTime_ = true;
    bool painted_ = false;
};

}  // namespace quorvel
