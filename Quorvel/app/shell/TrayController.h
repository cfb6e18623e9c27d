#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <memory>

#include "app/linux/StatusNotifierItem.h"
#include "app/shell/MenuBarIconLabel.h"
#include "core/TestSeam.h"

namespace quorvel {

/// The status icon: the menu-bar label painted into the icon and in its tooltip, a click that
/// toggles the panel, and a small menu. Only used where a tray host exists: a status-notifier
/// host on the session bus gets an item of the app's own, served by the main loop; an X11 tray
/// gets Qt's icon. Main thread; never blocks; publishes the menu's and the icon's requests as
/// signals.
class TrayController final : public QObject {
    Q_OBJECT

  public:
    enum class Host {
        /// A host of status-notifier items on the session bus (`busAddress` empty: the
        /// session's bus).
        statusNotifier,
        /// Whatever Qt's own tray icon finds (on X11, an XEmbed tray).
        qt,
    };

    explicit TrayController(Host host = Host::qt,
                            std::optional<std::string> busAddress = std::nullopt,
                            QObject* parent = nullptr);
    ~TrayController() override;

    /// Returns false, with the reason, when the icon cannot reach its host's bus.
    bool show(std::string* error = nullptr);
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

    /// The menu's entries as the bus item shows them, separators included.
    std::vector<StatusNotifierItem::MenuEntry> menuEntries() const;

    std::unique_ptr<QMenu> menu_;
    /// One of the two: Qt's icon, or the bus item.
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::unique_ptr<StatusNotifierItem> item_;
    QAction* openAction_ = nullptr;
    QAction* settingsAction_ = nullptr;
    QAction* quitAction_ = nullptr;
    MenuBarIconLabel label_;
    QString toolTip_;
    /// How often the icon was painted.
    int paintCount_ = 0;
    bool watchingXEmbed_ = false;
};

}  // namespace quorvel
