#pragma once

#include <QMargins>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWindow>
#include <functional>

namespace quorvel {

/// Sizes one window as its owner asks, within the work area of the window's screen, and keeps
/// the window (and the app's connection to the display) alive through a maximize.
///
/// The owner's rule turns the room for the window's content (the work area less the window's
/// frame) into the window's size and limits; the owner calls `refit` whenever its content's size
/// changes. The room is followed here: another screen, a desktop panel that comes or goes, and
/// the frame a window manager adds once the window is shown (until then a typical frame is
/// assumed). Window managers and Qt's Wayland backend clamp every resize to the limits in force,
/// so a new size is applied with the limits opened first and closed on it after.
///
/// While the display server holds the window maximized or full screen the size is its own: the
/// window is not resized then, and is put back unless it may be maximized. On Wayland that is a
/// matter of survival. Qt draws the frame itself there, with a maximize button whatever the
/// window's flags say, a compositor may maximize any window, and one that then commits any
/// other size loses its connection; Qt would clamp the compositor's maximized size to the
/// window's maximum, so there a window has no maximum size.
/// Main thread only; never blocks.
class WindowFit final : public QObject {
    Q_OBJECT

  public:
    struct Size {
        QSize size;
        QSize minimum;
        /// Not applied on Wayland (see above).
        QSize maximum;
    };
    /// From the room for the window's content to the window's size and limits.
    using Rule = std::function<Size(const QSize& room)>;

    enum class Maximize { undone, allowed };

    /// Qt's largest window size, the maximum of a window without limits.
    static constexpr int kUnlimited = (1 << 24) - 1;

    /// Follows `window` from now on; sizes it first at the next `refit`.
    WindowFit(QWindow& window, Rule rule, Maximize maximize);
    ~WindowFit() override;

    QSize room() const { return room_; }
    /// True while the display server holds the window maximized or full screen, or the window
    /// asked to be and has had no answer yet.
    bool isHeldByDisplay() const;
    /// True while the window keeps its size and place as they are: held by the display server,
    /// or minimised on X11 (Qt's X11 backend restores a window it is asked to resize or move:
    /// a new size would bring a minimised window back on screen).
    bool waitsToFit() const;

    /// Whether the display server places the windows itself and tells no work area (Wayland).
    static bool compositorPlacesWindows();
    /// A window with a frame, title and close and minimize buttons, but no maximize.
    static Qt::WindowFlags framedWithoutMaximize();
    /// Qt's Wayland backend counts a window as no longer shown once the compositor's frame
    /// callback is 100 ms late. A maximize it takes in that state goes out without the window's
    /// new geometry, and the next frame ends the connection; a loaded machine is that late
    /// often. Unless the user chose a timeout (QT_WAYLAND_FRAME_CALLBACK_TIMEOUT), there is none.
    /// Takes effect for windows made after the call.
    static void keepWaylandWindowsShownWhileFramesAreLate();

  public slots:
    /// Applies the rule for the room there is now, unless the display server holds the window
    /// maximized; then once it lets go.
    void refit();

  signals:
    /// The room for the window's content changed; `refit` follows at once.
    void roomChanged(const QSize& room);
    /// The window was given a new size or new limits.
    void refitted();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QSize measureRoom() const;
    void followScreen(QScreen* screen);
    /// The room may have changed (the frame became known, a panel came): refit if it did.
    void checkRoom();
    void apply(const Size& wanted);
    /// A grown window the window manager had placed for a smaller size may reach past the work
    /// area's edges: it moves back inside (X11, where a client may place its windows).
    void keepInsideWorkArea();

    QPointer<QWindow> window_;
    Rule rule_;
    Maximize maximize_;
    QSize room_;
    /// The display server's last word: the window is maximized or full screen.
    bool displayHolds_ = false;
    /// The size Qt last told the window of, and the size last given here. On Wayland the window
    /// takes a compositor's size at once, but Qt tells its new state only a little later: a size
    /// that is neither of these is the compositor's, in a state not known yet.
    QSize reportedSize_;
    QSize appliedSize_;
    /// A refit waits for the display server.
    bool deferred_ = false;
    bool fitting_ = false;
    bool fitAgain_ = false;
    QMetaObject::Connection screenConnection_;
};

}  // namespace quorvel
