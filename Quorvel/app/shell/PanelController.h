#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QUrl>
#include <functional>
#include <memory>

#include "app/shell/WindowFit.h"

class QQmlEngine;

namespace quorvel {

/// The dashboard panel's window. By a tray on X11 it is a frameless tool window that hides when
/// it loses the focus; without a tray, and on Wayland (where a client cannot place its windows),
/// it is a normal decorated window that cannot be maximized. Its size always follows the panel's
/// content, up to the height of the screen's work area, within which the panel scrolls. Without
/// a tray it is the app's way back: closing it minimises it.
/// Main thread only; never blocks; publishes the window and the panel's requests as signals.
class PanelController final : public QObject {
    Q_OBJECT

  public:
    enum class Mode { trayPopup, normalWindow };

    static QUrl defaultPanelSource() { return QUrl(QStringLiteral("qrc:/Orbenu/MenuBarView.qml")); }

    PanelController(QQmlEngine& engine, QObject* viewModel, Mode mode,
                    QUrl panelSource = defaultPanelSource(), QObject* parent = nullptr);
    ~PanelController() override;

    /// Draws the panel with Qt Quick's software renderer unless the user chose a backend
    /// (QT_QUICK_BACKEND, QSG_RHI_BACKEND). Takes effect only before the first Qt Quick window.
    static void preferSoftwareSceneGraph();

    /// Creates the window (hidden). False, with the errors, when the QML does not load.
    bool load(QString* errors = nullptr);

    QQuickWindow* window() const { return window_; }
    /// The mode asked for last; the window follows it at once, except that a shown normal
    /// window becomes the popup only once it is next hidden.
    Mode mode() const { return mode_; }
    /// Turns the window into the popup by the tray or into a normal window, as a tray host
    /// appears or goes away. A shown popup turning into a normal window stays shown.
    void setMode(Mode mode);
    bool isVisible() const;

    /// A tray click: hides a shown panel, shows a hidden one. A click that itself took the
    /// focus away from the panel (and so hid it a moment ago) leaves it hidden.
    /// `anchor` is the tray icon's geometry, or an empty rectangle at the pointer where the
    /// tray host does not say where its icon is.
    void toggle(const QRect& anchor = {});
    /// `activationToken` is the desktop's permission to raise the window (Wayland's
    /// xdg-activation), handed over by a later start; empty when there is none.
    void show(const QRect& anchor = {}, const QString& activationToken = {});
    Q_SLOT void hide();
    /// The user closes the panel (Escape, or the window's close button): hidden by a tray,
    /// minimised where there is none.
    Q_SLOT void dismiss();

    /// Whether the window is the frameless popup by the tray (false on Wayland, where a popup
    /// could be neither placed nor moved).
    bool isPopup() const { return popup_; }

    /// Milliseconds within which a tray click after a focus-loss hide is taken as the same
    /// gesture.
    static constexpr qint64 kReshowGuardMs = 200;

  signals:
    void quitRequested();
    void settingsRequested();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void onActiveChanged();
    /// Makes the window exactly as large as the panel's content.
    void fitToContent();
    /// The window's size for the room the screen leaves: the content's, which lays itself out
    /// within that room.
    WindowFit::Size sizeFor(const QSize& room) const;
    /// Puts the popup by its anchor for its current size.
    void place();
    /// Gives the window the frame and behaviour of a popup or of a normal window.
    void applyWindowMode(bool popup);

    QQmlEngine& engine_;
    QPointer<QObject> viewModel_;
    Mode mode_;
    bool popup_ = false;
    /// A shown normal window becomes the popup when it is next hidden.
    bool popupWaiting_ = false;
    bool waylandWindow_ = false;
    /// What the popup was last opened by: the tray icon, the pointer, or nothing.
    QRect anchor_;
    QUrl panelSource_;
    QPointer<QQuickWindow> window_;
    /// Owned by the window.
    QPointer<WindowFit> fit_;
    QElapsedTimer sinceFocusHide_;
};

}  // namespace quorvel
