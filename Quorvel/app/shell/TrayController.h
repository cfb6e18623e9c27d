#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <memory>

#include "app/shell/MenuBarIconLabel.h"
#include "core/TestSeam.h"

namespace quorvel {

/// The status icon: the menu-bar label painted into the icon and in its tooltip, a click that
/// toggles the panel, and a small menu. Only used where a tray host exists. Main thread; never
/// blocks; publishes the menu's and the icon's requests as signals.
class TrayController final : public QObject {
    Q_OBJECT

  public:
    explicit TrayController(QObject* parent = nullptr);
    ~TrayController() override;

    void show();
    /// Repaints the icon only when the label changes: the host copies every new icon over
    /// D-Bus or X11, so an unchanged label must cost nothing.
    void setLabel(const MenuBarIconLabel& label);
    const MenuBarIconLabel& label() const { return label_; }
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

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    /// An X11 tray (XEmbed) gives the icon a slot as wide as the icon's window asks; Qt asks
    /// for 22 pixels before its own scaling, so at a scale of 2 the slot would be twice as wide
    /// as the tray is high, with the icon in its left half. The icon's window asks for 22 of the
    /// screen's pixels whatever the scale, as at a scale of 1.
    static void fitXEmbedSlot(QWidget& icon);
    friend struct TestSeam<TrayController>;

    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    QAction* openAction_ = nullptr;
    QAction* settingsAction_ = nullptr;
    QAction* quitAction_ = nullptr;
    MenuBarIconLabel label_;
    /// How often the icon was painted.
    int paintCount_ = 0;
    bool watchingXEmbed_ = false;
};

}  // namespace quorvel
