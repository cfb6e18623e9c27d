/*
 * Drives the focus logic through injected callbacks, so the coordinator tests need no real
 * windows: the window list, opening, activating and deferring are fixture members. When focus()
 * finds the window it raises it at once and returns true; otherwise it asks for it to be opened,
 * queues a second look and returns false. A test plays the next turn by changing the window list
 * and calling runDeferred(). One journal holds both activations and openings, so their order can
 * be checked. The last test uses a real QWindow, which needs a QGuiApplication to exist before it
 * runs.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWindow>

#include "app/linux/QtWindowFocus.h"
#include "app/shell/WindowFocusCoordinator.h"

namespace quorvel {
namespace {

struct FakeWindow final : FocusableWindow {
    explicit FakeWindow(std::optional<std::string> id) : id(std::move(id)) {}
    std::optional<std::string> windowIdentifier() const override { return id; }
    void makeKeyAndOrderFront() override { ++frontCount; }
    std::optional<std::string> id;
    int frontCount = 0;
};

class WindowFocusTest : public ::testing::Test {
  protected:
    std::shared_ptr<WindowFocusCoordinator> make() {
        // The callbacks hold a plain pointer to the fixture and read `windows` when called, so a
        // list assigned after make() is still seen. The coordinator must not run them after the
        // fixture is gone.
        return WindowFocusCoordinator::make(
            [this](const std::string& id) {
                opened.push_back(id);
                journal.push_back("open");
            },
            [this] { return windows; }, [this] { journal.push_back("activate"); },
            [this](std::function<void()> work) { deferred.push_back(std::move(work)); });
    }
    void runDeferred() {
        // The queue is emptied before the work runs. Anything queued by that work lands in the new
        // queue and waits for another call, which lets a test detect a retry.
        auto work = std::exchange(deferred, {});
        for (auto& item : work) {
            item();
        }
    }

    std::vector<std::shared_ptr<FocusableWindow>> windows;
    std::vector<std::string> opened;
    std::vector<std::string> journal;
    std::vector<std::function<void()>> deferred;
};

TEST_F(WindowFocusTest, AnOpenWindowComesToTheFrontWithoutOpening) {
    auto settings = std::make_shared<FakeWindow>("settings");
    // The window without an identifier comes first, so the search has to get past an empty
    // optional.
    windows = {std::make_shared<FakeWindow>(std::nullopt), settings};
    EXPECT_TRUE(make()->focus("settings"));
    EXPECT_EQ(settings->frontCount, 1);
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(deferred.empty());
    EXPECT_EQ(journal, (std::vector<std::string>{"activate"}));
}

TEST_F(WindowFocusTest, AClosedWindowIsOpenedAndBroughtForwardOnTheNextTurn) {
    EXPECT_FALSE(make()->focus("settings"));
    EXPECT_EQ(opened, (std::vector<std::string>{"settings"}));
    auto settings = std::make_shared<FakeWindow>("settings");
    windows = {settings};
    // The caller dropped the coordinator; the deferred step keeps it alive.
    runDeferred();
    EXPECT_EQ(settings->frontCount, 1);
    EXPECT_EQ(journal, (std::vector<std::string>{"activate", "open", "activate"}));
}

TEST_F(WindowFocusTest, AWindowStillMissingOnTheNextTurnIsLeftAlone) {
    EXPECT_FALSE(make()->focus("settings"));
    runDeferred();
    EXPECT_EQ(opened.size(), 1u);
    // One opening and an empty queue show that the second look neither opens again nor queues a
    // third.
    EXPECT_TRUE(deferred.empty());
}

TEST_F(WindowFocusTest, TheFirstOfTwoEqualIdentifiersWinsAndCaseMatters) {
    auto first = std::make_shared<FakeWindow>("settings");
    auto second = std::make_shared<FakeWindow>("settings");
    // The near match differs only in case and stands first, so a search that ignored case would
    // return it instead.
    windows = {std::make_shared<FakeWindow>("Settings"), first, second};
    auto coordinator = make();
    EXPECT_EQ(coordinator->findWindow("settings"), first);
    EXPECT_EQ(coordinator->findWindow("SETTINGS"), nullptr);
    EXPECT_EQ(coordinator->findWindow("setting"), nullptr);
}

TEST(QtWindowFocus, AHiddenWindowIsShownAgainWhenFocused) {
    QWindow window;
    window.setObjectName("settings");
    window.resize(200, 100);
    int openCalls = 0;
    auto coordinator = makeQtWindowFocusCoordinator([&](const std::string&) { ++openCalls; });
    ASSERT_FALSE(window.isVisible());
    EXPECT_TRUE(coordinator->focus("settings"));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(openCalls, 0);
}

}  // namespace
}  // namespace quorvel
