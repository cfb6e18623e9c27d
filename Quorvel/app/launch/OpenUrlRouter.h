#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace quorvel {

/// Picks the sign-in callback URLs out of the arguments of a start (this process's own, or
/// those a later start handed over) and passes each to the login gate's hook. Until the hook
/// is set, the URLs wait: a start by the browser brings its URL before the gate exists.
///
/// Thread contract: main thread only; never blocks; calls the hook on the main thread. Never
/// logs the arguments, which may carry sign-in tokens.
class OpenUrlRouter {
  public:
    using Hook = std::function<void(const QString& callbackURL)>;

    /// Only this many URLs wait for the hook; a flood from other local programs is dropped.
    static constexpr qsizetype kMaxWaiting = 8;

    /// Whether the argument is a sign-in callback URL: its scheme is "orbenu-auth", in any
    /// letter case.
    static bool isCallbackURL(const QString& argument);

    /// Passes every callback URL among `arguments` on, in order, or keeps it until the hook
    /// is set. True when there was at least one, so the caller knows the start was the
    /// browser's and not the user's.
    bool route(const QStringList& arguments);

    /// Sets the hook and passes on what waited.
    void setHook(Hook hook);

    qsizetype waitingCount() const { return waiting_.size(); }

  private:
    Hook hook_;
    QStringList waiting_;
};

}  // namespace quorvel
