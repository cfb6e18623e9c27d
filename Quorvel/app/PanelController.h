#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QUrl>
#include <functional>
#include <memory>

class QQmlEngine;

namespace quorvel {

/// The dashboard panel's window. By a tray it is a frameless tool window that hides when it
/// loses the focus; without a tray it is a normal window.
class PanelController final : public QObject {
    Q_OBJECT

  public:
    enum class Mode { trayPopup, normalWindow };

    static QUrl defaultPanelSource() {
        return QUrl(QStringLiteral("qrc:/Orbenu/MenuBarPanel.qml"));
    }

    PanelController(QQmlEngine& engine, QObject* viewModel, Mode mode,
                    QUrl panelSource = defaultPanelSource(), QObject* parent = nullptr);
    ~PanelController() override;

    /// Creates the window (hidden). False, with the errors, when the QML does not load.
    bool load(QString* errors = nullptr);

    QQuickWindow* window() const { return window_; }
    Mode mode() const { return mode_; }
    bool isVisible() const;

    /// A tray click: hides a shown panel, shows a hidden one. A click that itself took the
    /// focus away from the panel (and so hid it a moment ago) leaves it hidden.
    void toggle(const QRect& trayGeometry = {});
    void show(const QRect& trayGeometry = {});
    void hide();

    /// Milliseconds within which a tray click after a focus-loss hide is taken as the same
    /// gesture.
    static constexpr qint64 kReshowGuardMs = 200;

  signals:
    void quitRequested();
    void settingsRequested();

  private:
    void onActiveChanged();

    QQmlEngine& engine_;
    QPointer<QObject> viewModel_;
    Mode mode_;
    QUrl panelSource_;
    QPointer<QQuickWindow> window_;
    QElapsedTimer sinceFocusHide_;
};

}  // namespace quorvel
