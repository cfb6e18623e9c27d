#pragma once

#include <QImage>
#include <QList>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>
#include <memory>

#include "support/FakeAuthService.h"
#include "support/ManualExecutor.h"
#include "viewmodels/LoginGateViewModel.h"

namespace quorvel::test {

/// Records the addresses handed to the browser; `succeeds` says whether a browser opened.
class RecordingUrlOpener final : public UrlOpening {
  public:
    bool openUrl(const QUrl& url) override {
        opened.append(url);
        return succeeds;
    }
    QList<QUrl> opened;
    bool succeeds = true;
};

/// The welcome window as the app loads it, over a real login gate view model with a fake
/// sign-in service, a worker the test drives and a recording browser opener. Uses the
/// environment PanelHarness pins.
class WelcomeHarness {
  public:
    static constexpr const char* kCallback =
        "orbenu-auth://oauth/callback#access_token=acc-1&refresh_token=ref-1";

    WelcomeHarness();
    ~WelcomeHarness();

    /// Makes the view model and opens the window on the status set up before.
    void show(bool configured = true);
    /// Runs queued deliveries and lays out and renders the window.
    void settle();

    QQuickItem* item(const char* objectName) const;
    QString textOf(const char* objectName) const;
    /// The item's rectangle in window coordinates; empty when it is hidden.
    QRectF rectOf(const char* objectName) const;
    void click(const char* objectName);
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    QImage grab();

    /// The scenes the tests and the pictures share.
    void setUpLoading();
    void setUpSignedOut();
    /// A started browser sign-in whose callback arrived and is being completed.
    void setUpCompleting();
    /// A started browser sign-in whose callback could not be read.
    void setUpError();

    std::shared_ptr<FakeAuthService> auth;
    std::shared_ptr<ManualExecutor> worker;
    std::shared_ptr<RecordingUrlOpener> opener;
    std::unique_ptr<LoginGateViewModel> gate;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
};

}  // namespace quorvel::test
