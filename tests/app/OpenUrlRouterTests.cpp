/*
 * Checks how launch arguments become callback URLs for a hook: the router picks out the URLs of
 * one scheme, keeps them while no hook is set, and passes them on in order once there is one. The
 * last test puts SingleInstance in front, where a later start sends its arguments over a local
 * socket to the running one, whose signal feeds the router.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/launch/OpenUrlRouter.h"
#include "app/linux/SingleInstance.h"
#include "support/QtEventLoop.h"

namespace quorvel {
namespace {

TEST(OpenUrlRouterTest, PassesOnlyCallbackURLsInOrder) {
    OpenUrlRouter router;
    QStringList received;
    router.setHook([&](const QString& url) { received.append(url); });

    EXPECT_FALSE(router.route({}));
    // Two near misses are included: a longer scheme that begins with the right one, and one with
    // an extra letter in front. A plain prefix or substring search would let one through.
    EXPECT_FALSE(router.route({QStringLiteral("--hidden"), QStringLiteral("https://x.example/"),
                               QStringLiteral("orbenu-authx://oauth/callback"),
                               QStringLiteral("xorbenu-auth:")}));
    EXPECT_TRUE(received.isEmpty());

    // The second URL shows that matching ignores case while the text is passed on unchanged.
    const QStringList urls{QStringLiteral("orbenu-auth://oauth/callback#a"),
                           QStringLiteral("ORBENU-Auth://OAUTH/callback#b")};
    EXPECT_TRUE(router.route({QStringLiteral("--hidden"), urls[0], urls[1]}));
    EXPECT_EQ(received, urls);
}

TEST(OpenUrlRouterTest, URLsBeforeTheHookWaitForIt) {
    OpenUrlRouter router;
    EXPECT_TRUE(router.route({QStringLiteral("orbenu-auth://oauth/callback#first")}));
    for (int i = 0; i < 20; ++i) {
        router.route({QStringLiteral("orbenu-auth://oauth/callback#more")});
    }
    // 21 URLs were routed in all. The count stops at the limit, and the check on received.first()
    // below means that overflow does not push out the oldest.
    EXPECT_EQ(router.waitingCount(), OpenUrlRouter::kMaxWaiting);

    QStringList received;
    router.setHook([&](const QString& url) { received.append(url); });
    // setHook hands over the waiting URLs before it returns, as no event loop runs here.
    EXPECT_EQ(router.waitingCount(), 0);
    ASSERT_EQ(received.size(), OpenUrlRouter::kMaxWaiting);
    EXPECT_EQ(received.first(), "orbenu-auth://oauth/callback#first");

    router.route({QStringLiteral("orbenu-auth://oauth/callback#later")});
    EXPECT_EQ(received.last(), "orbenu-auth://oauth/callback#later");
}

TEST(OpenUrlRouterTest, CallbackFromALaterStartReachesTheHookOverTheLocalSocket) {
    QTemporaryDir runtime;
    SingleInstance running(runtime.path(), QStringLiteral("orbenu"));
    ASSERT_EQ(running.start({}), SingleInstance::Role::primary);
    OpenUrlRouter router;
    QObject::connect(&running, &SingleInstance::handedOver,
                     [&](const QStringList& arguments) { router.route(arguments); });
    running.markReady();

    // The browser starts a second process with the URL before the gate exists.
    const QString url = QStringLiteral("orbenu-auth://oauth/callback#access_token=a");
    SingleInstance browserStart(runtime.path(), QStringLiteral("orbenu"));
    ASSERT_EQ(browserStart.start({url}), SingleInstance::Role::handedOver);
    ASSERT_TRUE(test::processEventsUntil([&] { return router.waitingCount() == 1; }));

    QStringList received;
    router.setHook([&](const QString& callback) { received.append(callback); });
    EXPECT_EQ(received, QStringList{url});
}

}  // namespace
}  // namespace quorvel
