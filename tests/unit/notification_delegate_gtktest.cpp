// The delegate: presentation options, which clicks become pending, the
// pending slot and the open-chat script.
#include "src/notifications/delegate.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <unistd.h>

#include "config/app_context.h"
#include "tests/support/dbus_session.h"

using platform::NotificationResponse;
using quillaberg::NotificationState;

namespace {

TEST(OpenChatScript, IsTheFixedTextAroundTheId)
{
    // The id appears as is between single quotes; the script calls the page's open-chat hook when
    // it is a function, and otherwise navigates to /chats/ followed by the id.
    EXPECT_EQ(quillaberg::open_chat_script("Room_9-x"),
        "(() => { const id = 'Room_9-x'; if (typeof window.__QUILLABERG_OPEN_CHAT__ === 'function') "
        "window.__QUILLABERG_OPEN_CHAT__(id); else location.assign('/chats/' + id); })()");
}

TEST(NotificationStateSlot, HoldsAtMostOneValidIdUntilTaken)
{
    NotificationState state;
    EXPECT_EQ(state.take_pending(), std::nullopt);
    // replace_pending returns whether it accepted the id: an accepted id overwrites the slot, and
    // a refused one leaves it as it was.
    EXPECT_TRUE(state.replace_pending("a"));
    EXPECT_TRUE(state.replace_pending("b"));
    // Refused ids: empty, over 64 characters, or holding a slash, dot, space, non-ASCII letters, a
    // quote or angle brackets; 64 characters are still accepted.
    const std::string refused[] = { "", std::string(65, 'a'), "a/b", "a.b", "a b", "대화", "a'b", "<x>" };
    for (const auto& id : refused)
        EXPECT_FALSE(state.replace_pending(id)) << id;
    EXPECT_EQ(state.pending(), "b");
    EXPECT_EQ(state.take_pending(), "b");
    // take_pending empties the slot, so a second take finds nothing.
    EXPECT_EQ(state.take_pending(), std::nullopt);
    EXPECT_TRUE(state.replace_pending(std::string(64, 'z')));
    // A moved-into state keeps the pending id.
    NotificationState moved(std::move(state));
    EXPECT_EQ(moved.pending(), std::string(64, 'z'));
}

class DelegateClicks : public testing::Test {
protected:
    void SetUp() override
    {
        auto context = quillaberg::generate_context({});
        // The pid makes the identifier distinct for each test process.
        context.config.identity.identifier = "test.quillaberg.delegate" + std::to_string(getpid());
        platform::AppBuilder builder;
        // Managing the state lets state<NotificationState>() find it in the built app.
        builder.manage(NotificationState());
        auto app = builder.build(std::move(context));
        ASSERT_TRUE(app) << app.error();
        m_app.emplace(std::move(app.value()));
    }

    // Clicks and answers whether the completion ran exactly once.
    bool click(const std::string& action, const std::string& id)
    {
        // A new delegate per click shares the app's one NotificationState, so the pending id
        // carries over between clicks.
        quillaberg::Delegate delegate(*m_app);
        int completions = 0;
        delegate.did_receive(NotificationResponse { action, id }, [&] { ++completions; });
        return completions == 1;
    }

    NotificationState& state() { return *m_app->state<NotificationState>(); }

    std::optional<platform::App> m_app;
};

TEST_F(DelegateClicks, OnlyADefaultClickWithAValidIdBecomesPending)
{
    const struct {
        const char* action;
        std::string id;
        std::optional<std::string> pending;
    } cases[] = {
        { "default", "room-1", "room-1" },
        { "reply", "room-2", "room-1" },
        { "", "room-2", "room-1" },
        { "Default", "room-2", "room-1" },
        { "default", std::string(65, 'a'), "room-1" },
        { "default", "a/b", "room-1" },
        { "default", "a.b", "room-1" },
        { "default", "a b", "room-1" },
        { "default", "대화", "room-1" },
        { "default", "", "room-1" },
        { "default", "x');alert(1);('", "room-1" },
        { "default", std::string(64, 'b'), std::string(64, 'b') },
        { "default", "room-1", "room-1" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.id);
        EXPECT_TRUE(click(c.action, c.id));
        EXPECT_EQ(state().pending(), c.pending);
    }
    // The click's main-thread work finds no main window: the id waits.
    test_support::drain_loop();
    EXPECT_EQ(state().pending(), "room-1");
}

TEST_F(DelegateClicks, EveryNotificationIsPresentedWithSoundListAndBanner)
{
    quillaberg::Delegate delegate(*m_app);
    uint32_t options = 0;
    // A default-constructed request is enough; the delegate answers one fixed options value for
    // every notification.
    delegate.will_present(platform::NotificationRequest(), [&](uint32_t given) { options = given; });
    EXPECT_EQ(options, 26u);
}

TEST(DelegateWithoutApp, OnlyCompletes)
{
    // With an app holding nullptr, did_receive still calls its completion exactly once.
    quillaberg::Delegate delegate(platform::App(nullptr));
    int completions = 0;
    delegate.did_receive(NotificationResponse { "default", "room-1" }, [&] { ++completions; });
    EXPECT_EQ(completions, 1);
}

} // namespace
