#pragma once

#include <functional>

namespace quorvel {

/// The one path every quit request takes (quit shortcut, panel, tray menu, signals). The
/// first request defers the quit while the app prepares; a further one quits at once.
class QuitController {
  public:
    using Prepare = std::function<void(std::function<void()> ready)>;

    explicit QuitController(std::function<void()> terminate);

    void setPrepareForTermination(Prepare prepare);
    void requestQuit();
    bool isPreparingTermination() const { return preparing_; }

  private:
    void terminate();

    std::function<void()> terminate_;
    Prepare prepare_;
    bool preparing_ = false;
    bool terminated_ = false;
};

}  // namespace quorvel
