#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <QImage>
#include <QSignalSpy>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "app/languages/AppTranslations.h"
#include "app/linux/StatusNotifierItem.h"
#include "app/shell/MenuBarIconLabel.h"
#include "app/shell/TrayController.h"
#include "platform/SdBus.h"
#include "support/FakeStatusNotifierWatcher.h"
#include "support/PrivateBus.h"
#include "support/QtEventLoop.h"
#include "support/TestConditions.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

/// One entry of an item's menu as a host reads it.
struct ReadEntry {
    int id = 0;
    std::map<std::string, std::string> texts;
    /// The shortcut's key names, chord by chord, joined with "+".
    std::string shortcut;
};

/// A host's side of the bus: calls into the item from a thread of its own, since the item
/// answers on the main loop the test's thread runs.
class HostConnection {
  public:
    explicit HostConnection(const std::string& address) {
        EXPECT_GE(sdbus::connect(address, bus_), 0);
    }

    /// Calls `member` on the item's `path` and `interface`; `fill` appends the arguments.
    /// Returns the reply, or nullptr with the error's name in `errorName`.
    sdbus::Message call(const std::string& service, const char* path, const char* interface,
                        const char* member, const std::function<void(sd_bus_message*)>& fill,
                        std::string* errorName = nullptr) {
        auto answer = std::async(std::launch::async, [&] {
            sdbus::Message call;
            sd_bus_message* raw = nullptr;
            sd_bus_message_new_method_call(bus_.get(), &raw, service.c_str(), path, interface,
                                           member);
            call.reset(raw);
            fill(raw);
            sdbus::Message reply;
            sdbus::callUntil(bus_.get(), raw, std::chrono::steady_clock::now() + test::scaled(10s),
                             reply, errorName);
            return reply;
        });
        EXPECT_TRUE(test::processEventsUntil(
            [&] { return answer.wait_for(0s) == std::future_status::ready; }));
        return answer.get();
    }

    std::vector<ReadEntry> layout(const std::string& service) {
        sdbus::Message reply =
            call(service, StatusNotifierItem::kMenuPath, StatusNotifierItem::kMenuInterface,
                 "GetLayout", [](sd_bus_message* m) {
                     sd_bus_message_append(m, "ii", 0, -1);
                     sd_bus_message_append(m, "as", 0);
                 });
        std::vector<ReadEntry> entries;
        if (!reply) {
            return entries;
        }
        sd_bus_message* m = reply.get();
        std::uint32_t revision = 0;
        std::int32_t root = -1;
        sd_bus_message_read(m, "u", &revision);
        sd_bus_message_enter_container(m, 'r', "ia{sv}av");
        sd_bus_message_read(m, "i", &root);
        EXPECT_EQ(root, 0);
        sd_bus_message_skip(m, "a{sv}");
        sd_bus_message_enter_container(m, 'a', "v");
        while (sd_bus_message_enter_container(m, 'v', "(ia{sv}av)") > 0) {
            ReadEntry entry;
            sd_bus_message_enter_container(m, 'r', "ia{sv}av");
            sd_bus_message_read(m, "i", &entry.id);
            sd_bus_message_enter_container(m, 'a', "{sv}");
            while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
                const char* key = nullptr;
                sd_bus_message_read(m, "s", &key);
                const std::string name = key;
                char type = 0;
                const char* contents = nullptr;
                sd_bus_message_peek_type(m, &type, &contents);
                if (std::string(contents) == "s") {
                    const char* value = nullptr;
                    sd_bus_message_read(m, "v", "s", &value);
                    entry.texts[name] = value;
                } else if (name == "shortcut") {
                    sd_bus_message_enter_container(m, 'v', "aas");
                    sd_bus_message_enter_container(m, 'a', "as");
                    while (sd_bus_message_enter_container(m, 'a', "s") > 0) {
                        const char* keyName = nullptr;
                        while (sd_bus_message_read(m, "s", &keyName) > 0) {
                            entry.shortcut +=
                                (entry.shortcut.empty() ? "" : "+") + std::string(keyName);
                        }
                        sd_bus_message_exit_container(m);
                    }
                    sd_bus_message_exit_container(m);
                    sd_bus_message_exit_container(m);
                } else {
                    sd_bus_message_skip(m, "v");
                }
                sd_bus_message_exit_container(m);
            }
            sd_bus_message_exit_container(m);
            sd_bus_message_skip(m, "av");
            sd_bus_message_exit_container(m);
            sd_bus_message_exit_container(m);
            entries.push_back(entry);
        }
        return entries;
    }

  private:
    sdbus::Bus bus_;
};

class StatusNotifierTray : public ::testing::Test {
  protected:
    test::PrivateBus bus;
    test::FakeStatusNotifierWatcher watcher{bus.address(), {.readsItems = true}};
    HostConnection host{bus.address()};

    std::string registeredName() {
        EXPECT_TRUE(test::processEventsUntil([&] { return !watcher.registeredItems().empty(); }));
        return watcher.registeredItems().empty() ? std::string() : watcher.registeredItems().back();
    }
};

// What a desktop's host shows of the app's menu, and what its clicks do: the entries in order
// with the separator and the quit shortcut, a chosen entry run as a click in the app's own
// menu, the icon's click toggling the panel, an entry that does not exist refused, and the
// entries in the language the app switched to.
TEST_F(StatusNotifierTray, AHostShowsTheMenuAndItsClicksReachTheApp) {
    watcher.appear(/*hostRegistered=*/true);
    TrayController tray(TrayController::Host::statusNotifier, bus.address());
    ASSERT_TRUE(tray.show());
    const std::string service = registeredName();
    ASSERT_FALSE(service.empty());

    const std::vector<ReadEntry> entries = host.layout(service);
    ASSERT_EQ(entries.size(), 4U);
    EXPECT_EQ(entries[0].texts.at("label"), "Orbenu öffnen");
    EXPECT_EQ(entries[1].texts.at("label"), "Einstellungen…");
    EXPECT_EQ(entries[2].texts.at("type"), "separator");
    EXPECT_EQ(entries[3].texts.at("label"), "Orbenu beenden");
    EXPECT_EQ(entries[3].shortcut, "Control+Q");

    QSignalSpy settings(&tray, &TrayController::settingsRequested);
    QSignalSpy quit(&tray, &TrayController::quitRequested);
    QSignalSpy toggle(&tray, &TrayController::togglePanelRequested);
    const auto click = [&](int id, std::string* errorName = nullptr) {
        return host.call(
            service, StatusNotifierItem::kMenuPath, StatusNotifierItem::kMenuInterface, "Event",
            [id](sd_bus_message* m) {
                sd_bus_message_append(m, "isvu", id, "clicked", "s", "", 0);
            },
            errorName);
    };
    ASSERT_TRUE(click(entries[1].id));
    ASSERT_TRUE(test::processEventsUntil([&] { return settings.count() == 1; }));
    EXPECT_EQ(quit.count(), 0);

    std::string error;
    EXPECT_FALSE(click(99, &error));
    EXPECT_EQ(error, "com.canonical.dbusmenu.Error.InvalidId");

    ASSERT_TRUE(host.call(service, StatusNotifierItem::kItemPath,
                          StatusNotifierItem::kItemInterface, "Activate",
                          [](sd_bus_message* m) { sd_bus_message_append(m, "ii", 10, 20); }));
    ASSERT_TRUE(test::processEventsUntil([&] { return toggle.count() == 1; }));
    EXPECT_EQ(settings.count(), 1);

    AppTranslations translations;
    translations.use("en");
    tray.retranslate();
    const std::vector<ReadEntry> english = host.layout(service);
    translations.use("de");
    ASSERT_EQ(english.size(), 4U);
    EXPECT_EQ(english[0].texts.at("label"), "Open Orbenu");
    EXPECT_EQ(english[3].texts.at("label"), "Quit Orbenu");
}

// The icon goes to whichever watcher there is: one that starts after the app, and one that
// starts anew. A bus that ends leaves the icon quiet, not failing.
TEST_F(StatusNotifierTray, TheItemRegistersWithEachWatcherAndOutlivesItsBus) {
    TrayController tray(TrayController::Host::statusNotifier, bus.address());
    ASSERT_TRUE(tray.show());
    tray.setLabel({.formattedTime = QStringLiteral("07:30"), .showsTime = true});
    watcher.appear(/*hostRegistered=*/true);
    ASSERT_FALSE(registeredName().empty());
    ASSERT_TRUE(test::processEventsUntil([&] { return watcher.toolTipReads() > 0; }));
    EXPECT_EQ(watcher.lastToolTipTitle(), "Orbenu – 07:30");

    watcher.disappear();
    watcher.appear(/*hostRegistered=*/true);
    ASSERT_FALSE(registeredName().empty());

    bus.stop();
    QCoreApplication::processEvents();
    tray.setLabel({.formattedTime = QStringLiteral("07:31"), .showsTime = true});
    QCoreApplication::processEvents();
    EXPECT_EQ(tray.toolTip(), "Orbenu – 07:31");
}

// A host reads plain ARGB in network byte order, while the label is painted premultiplied: each
// pixel must come out as Qt's own conversion gives it, the half-transparent ones most of all
// (their colour is divided by their alpha).
TEST(StatusNotifierItemPixmap, PixelsAreSentAsQtUnpremultipliesThemInNetworkOrder) {
    const std::vector<QRgb> premultiplied = {
        0xFF2F6F5E,  // opaque: as it is
        0x00000000,  // clear
        0x80404040,  // half-transparent grey
        0x7F7F0000,  // just under half, the most red it may have
        0x01010000,  // the faintest
        0xFE102030,  // all but opaque
        0xC0C08040,  // a white glyph's edge over the label's green
    };
    QImage image(static_cast<int>(premultiplied.size()), 1, QImage::Format_ARGB32_Premultiplied);
    for (std::size_t x = 0; x < premultiplied.size(); ++x) {
        image.setPixel(static_cast<int>(x), 0, premultiplied[x]);
    }
    const QImage expected = image.convertToFormat(QImage::Format_ARGB32);
    // Already plain ARGB, or another format: as Qt converts it to plain ARGB.
    for (const QImage& source : {image, expected, image.convertToFormat(QImage::Format_RGBA8888)}) {
        SCOPED_TRACE(source.format());
        const std::vector<std::uint8_t> bytes = StatusNotifierItem::pixmapBytes(source);
        ASSERT_EQ(bytes.size(), premultiplied.size() * 4);
        for (std::size_t x = 0; x < premultiplied.size(); ++x) {
            SCOPED_TRACE(x);
            const QRgb pixel = expected.pixel(static_cast<int>(x), 0);
            const std::vector<std::uint8_t> sent(bytes.begin() + static_cast<long>(x * 4),
                                                 bytes.begin() + static_cast<long>(x * 4 + 4));
            EXPECT_EQ(sent, (std::vector<std::uint8_t>{static_cast<std::uint8_t>(qAlpha(pixel)),
                                                       static_cast<std::uint8_t>(qRed(pixel)),
                                                       static_cast<std::uint8_t>(qGreen(pixel)),
                                                       static_cast<std::uint8_t>(qBlue(pixel))}));
        }
    }
}

// Without a session bus there is no icon, and the reason says so.
TEST(StatusNotifierItemStart, ABusThatCannotBeReachedIsReported) {
    test::TempBusDirectory directory;
    StatusNotifierItem item(QStringLiteral("orbenu"), QStringLiteral("Orbenu"),
                            test::PrivateBus::addressFor(directory.path() / "none"));
    std::string error;
    EXPECT_FALSE(item.show(&error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace quorvel
