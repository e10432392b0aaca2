#include "src/web/link_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "config/build_settings.h"
#include "src/web/origin.h"

using platform::Url;
using quillaberg::LinkKind;

namespace {

constexpr const char* kDevHome = "http://localhost:3000/";
constexpr const char* kServiceHome = "https://quillaberg.com/";

Url url(std::string_view text)
{
    auto parsed = Url::parse(text);
    if (!parsed) {
        ADD_FAILURE() << "does not parse: " << text << ": " << parsed.error();
        return *Url::parse("about:invalid");
    }
    return *parsed;
}

const char* kind_name(LinkKind kind)
{
    switch (kind) {
    case LinkKind::Internal: return "Internal";
    case LinkKind::External: return "External";
    case LinkKind::Refused: return "Refused";
    }
    return "?";
}

struct LinkCase {
    const char* home;
    const char* target;
    LinkKind kind;
};

const LinkCase kLinkCases[] = {
    // The home origin stays, in either build.
    { kDevHome, "http://localhost:3000/chats/7", LinkKind::Internal },
    { kDevHome, "http://localhost:3000", LinkKind::Internal },
    { kDevHome, "http://LOCALHOST:3000/login?next=/", LinkKind::Internal },
    { kServiceHome, "https://quillaberg.com/chats/7#latest", LinkKind::Internal },
    { kServiceHome, "https://quillaberg.com:443/chats/7", LinkKind::Internal },
    { kServiceHome, "https://QuillaBerg.COM/", LinkKind::Internal },
    { kServiceHome, "https://user:secret@quillaberg.com/", LinkKind::Internal },
    // Other web origins go to the default browser.
    { kDevHome, "http://localhost:3001/", LinkKind::External },
    { kDevHome, "https://localhost:3000/", LinkKind::External },
    { kDevHome, "http://127.0.0.1:3000/", LinkKind::External },
    { kDevHome, "https://quillaberg.com/", LinkKind::External },
    { kServiceHome, "http://quillaberg.com/", LinkKind::External },
    { kServiceHome, "https://quillaberg.com:8443/", LinkKind::External },
    { kServiceHome, "https://www.quillaberg.com/", LinkKind::External },
    { kServiceHome, "https://other.example/page", LinkKind::External },
    { kServiceHome, "HTTPS://OTHER.EXAMPLE", LinkKind::External },
    { kServiceHome, "mailto:someone@example.com", LinkKind::External },
    { kServiceHome, "MAILTO:someone@example.com", LinkKind::External },
    { kServiceHome, "tel:+1-555-0100", LinkKind::External },
    { kDevHome, "tel:+1-555-0100", LinkKind::External },
    // In-page schemes stay in the web view, whatever their origin.
    { kServiceHome, "about:blank", LinkKind::Internal },
    { kServiceHome, "about:srcdoc", LinkKind::Internal },
    { kServiceHome, "data:text/html,<p>hi</p>", LinkKind::Internal },
    { kServiceHome, "blob:https://quillaberg.com/5b1c6f1e-0000-4000-8000-000000000000", LinkKind::Internal },
    { kServiceHome, "blob:https://other.example/5b1c6f1e-0000-4000-8000-000000000000", LinkKind::Internal },
    { kServiceHome, "blob:not-a-url", LinkKind::Internal },
    { kDevHome, "blob:http://localhost:3000/5b1c6f1e-0000-4000-8000-000000000000", LinkKind::Internal },
    // Everything else is refused, even on the home host.
    { kServiceHome, "file:///etc/passwd", LinkKind::Refused },
    { kServiceHome, "ftp://quillaberg.com/file", LinkKind::Refused },
    { kServiceHome, "ws://quillaberg.com/socket", LinkKind::Refused },
    { kServiceHome, "wss://quillaberg.com/socket", LinkKind::Refused },
    { kDevHome, "ws://localhost:3000/socket", LinkKind::Refused },
    { kServiceHome, "javascript:alert(1)", LinkKind::Refused },
    { kServiceHome, "JavaScript:alert(1)", LinkKind::Refused },
    { kServiceHome, "quillaberg-x:open?chat=1", LinkKind::Refused },
    { kServiceHome, "view-source:https://quillaberg.com/", LinkKind::Refused },
    { kServiceHome, "intent://scan/#Intent;scheme=zxing;end", LinkKind::Refused },
    { kServiceHome, "sms:+15550100", LinkKind::Refused },
};

TEST(ClassifyLink, Table)
{
    for (const auto& c : kLinkCases) {
        SCOPED_TRACE(std::string(c.home) + " -> " + c.target);
        EXPECT_STREQ(kind_name(quillaberg::classify_link(url(c.home), url(c.target))), kind_name(c.kind));
    }
}

// The main frame shows only the home origin; a navigation whose frame is not
// known yet is judged by the rule for frames.
TEST(ClassifyNavigation, MainFrameShowsOnlyTheHomeOrigin)
{
    using platform::NavigationFrame;
    const struct {
        const char* home;
        const char* target;
        LinkKind unknown_frame;
        LinkKind main_frame;
    } cases[] = {
        { kServiceHome, "https://quillaberg.com/chats/7", LinkKind::Internal, LinkKind::Internal },
        { kServiceHome, "https://quillaberg.com:443/login", LinkKind::Internal, LinkKind::Internal },
        { kServiceHome, "blob:https://quillaberg.com/5b1c6f1e-0000-4000-8000-000000000000", LinkKind::Internal,
            LinkKind::Internal },
        { kDevHome, "blob:http://localhost:3000/5b1c6f1e-0000-4000-8000-000000000000", LinkKind::Internal,
            LinkKind::Internal },
        { kServiceHome, "blob:https://other.example/5b1c6f1e-0000-4000-8000-000000000000", LinkKind::Internal,
            LinkKind::Refused },
        { kServiceHome, "blob:http://quillaberg.com/5b1c6f1e-0000-4000-8000-000000000000", LinkKind::Internal,
            LinkKind::Refused },
        { kServiceHome, "blob:null/5b1c6f1e-0000-4000-8000-000000000000", LinkKind::Internal, LinkKind::Refused },
        { kServiceHome, "blob:not-a-url", LinkKind::Internal, LinkKind::Refused },
        { kServiceHome, "about:blank", LinkKind::Internal, LinkKind::Refused },
        { kServiceHome, "about:config", LinkKind::Internal, LinkKind::Refused },
        { kServiceHome, "about:srcdoc", LinkKind::Internal, LinkKind::Refused },
        { kServiceHome, "data:text/html,<p>hi</p>", LinkKind::Internal, LinkKind::Refused },
        { kDevHome, "DATA:text/html,x", LinkKind::Internal, LinkKind::Refused },
        // What is not in-page is judged the same in either frame.
        { kServiceHome, "https://other.example/", LinkKind::External, LinkKind::External },
        { kServiceHome, "mailto:a@example.com", LinkKind::External, LinkKind::External },
        { kServiceHome, "file:///etc/passwd", LinkKind::Refused, LinkKind::Refused },
        { kServiceHome, "javascript:alert(1)", LinkKind::Refused, LinkKind::Refused },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.home) + " -> " + c.target);
        EXPECT_STREQ(kind_name(quillaberg::classify_navigation(url(c.home), url(c.target), NavigationFrame::Unknown)),
            kind_name(c.unknown_frame));
        EXPECT_STREQ(kind_name(quillaberg::classify_navigation(url(c.home), url(c.target), NavigationFrame::Main)),
            kind_name(c.main_frame));
    }
}

TEST(ClassifyLink, KindValuesAreFixed)
{
    EXPECT_EQ(static_cast<int>(LinkKind::Internal), 0);
    EXPECT_EQ(static_cast<int>(LinkKind::External), 1);
    EXPECT_EQ(static_cast<int>(LinkKind::Refused), 2);
}

TEST(SameOrigin, Table)
{
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        { "https://quillaberg.com/a", "https://quillaberg.com/b?c#d", true },
        { "https://quillaberg.com/", "https://quillaberg.com:443/", true },
        { "http://localhost:3000/", "http://localhost:3000/chats/1", true },
        { "http://localhost/", "http://localhost:80/", true },
        { "http://[::1]:3000/", "http://[0:0:0:0:0:0:0:1]:3000/x", true },
        { "http://127.0.0.1/", "http://2130706433/", true },
        { "blob:https://quillaberg.com/id", "https://quillaberg.com/", true },
        { "https://quillaberg.com/", "http://quillaberg.com/", false },
        { "https://quillaberg.com/", "https://quillaberg.com:8443/", false },
        { "https://quillaberg.com/", "https://www.quillaberg.com/", false },
        { "http://localhost:3000/", "http://127.0.0.1:3000/", false },
        { "https://quillaberg.com/", "wss://quillaberg.com/", false },
        { "blob:https://other.example/id", "https://quillaberg.com/", false },
        { "blob:not-a-url", "blob:not-a-url", false },
        // An opaque origin equals nothing, not even the same URL's.
        { "about:blank", "about:blank", false },
        { "data:text/plain,x", "data:text/plain,x", false },
        { "file:///tmp/a", "file:///tmp/a", false },
        { "mailto:a@example.com", "mailto:a@example.com", false },
        { "https://quillaberg.com/", "about:blank", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(quillaberg::same_origin(url(c.a), url(c.b)), c.same);
        EXPECT_EQ(quillaberg::same_origin(url(c.b), url(c.a)), c.same);
    }
}

TEST(IsServiceOrigin, TheConfiguredOriginItselfCounts)
{
    const std::string origin = quillaberg::build::service_origin;
    EXPECT_TRUE(quillaberg::is_service_origin(url(origin)));
    EXPECT_TRUE(quillaberg::is_service_origin(url(origin + "/")));
    EXPECT_TRUE(quillaberg::is_service_origin(url(origin + "/chats/1?x=1#y")));
    EXPECT_FALSE(quillaberg::is_service_origin(url(quillaberg::build::dev_address)));
}

TEST(IsServiceOrigin, Table)
{
    if (std::string_view(quillaberg::build::service_origin) != "https://quillaberg.com")
        GTEST_SKIP() << "this build uses another service origin";
    const struct {
        const char* address;
        bool service;
    } cases[] = {
        { "https://quillaberg.com", true },
        { "https://quillaberg.com/", true },
        { "https://quillaberg.com:443/chats/1", true },
        { "https://QUILLABERG.com/", true },
        { "https://user:pw@quillaberg.com/", true },
        { "blob:https://quillaberg.com/id", true },
        { "https://quillaberg.com:8443/", false },
        { "http://quillaberg.com/", false },
        { "http://quillaberg.com:443/", false },
        { "wss://quillaberg.com/", false },
        { "https://www.quillaberg.com/", false },
        { "https://quillaberg.com./", false },
        { "https://quillaberg.community/", false },
        { "http://localhost:3000/", false },
        { "about:blank", false },
        { "data:text/plain,https://quillaberg.com", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(quillaberg::is_service_origin(url(c.address)), c.service);
    }
}

// Records what the handlers asked for.
struct FakeEffects {
    std::vector<std::string> opened;
    std::vector<std::string> navigated;
    bool has_main_window = true;
    std::optional<std::string> navigation_error;

    quillaberg::LinkEffects effects()
    {
        return {
            [this](const std::string& text) { opened.push_back(text); },
            [this](const Url& target) -> std::optional<platform::Result<void>> {
                if (!has_main_window)
                    return std::nullopt;
                navigated.push_back(target.href());
                if (navigation_error)
                    return platform::Result<void>(platform::make_error(*navigation_error));
                return platform::Result<void>();
            },
        };
    }
};

TEST(MainNavigation, InternalProceedsExternalOpensRefusedCancels)
{
    const struct {
        const char* target;
        bool proceeds;
        const char* opened;
    } cases[] = {
        { "https://quillaberg.com/chats/2", true, nullptr },
        { "about:blank", true, nullptr },
        { "data:text/html,x", true, nullptr },
        { "blob:https://other.example/id", true, nullptr },
        { "HTTPS://OTHER.EXAMPLE", false, "https://other.example/" },
        { "http://quillaberg.com/", false, "http://quillaberg.com/" },
        { "mailto:a@example.com?subject=hi there", false, "mailto:a@example.com?subject=hi%20there" },
        { "tel:+1-555-0100", false, "tel:+1-555-0100" },
        { "file:///etc/passwd", false, nullptr },
        { "javascript:alert(1)", false, nullptr },
        { "quillaberg-x:open", false, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        FakeEffects fake;
        testing::internal::CaptureStderr();
        bool proceeds = quillaberg::decide_main_navigation(
            url(kServiceHome), url(c.target), platform::NavigationFrame::Unknown, fake.effects());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(proceeds, c.proceeds);
        EXPECT_TRUE(fake.navigated.empty());
        if (c.opened)
            EXPECT_EQ(fake.opened, std::vector<std::string> { c.opened });
        else
            EXPECT_TRUE(fake.opened.empty());
    }
}

TEST(MainNavigation, TheMainFrameRefusesInPageSchemesOfAnotherOriginSilently)
{
    const struct {
        const char* target;
        bool proceeds;
    } cases[] = {
        { "https://quillaberg.com/chats/2", true },
        { "blob:https://quillaberg.com/id", true },
        { "blob:null/id", false },
        { "about:blank", false },
        { "data:text/html,x", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        FakeEffects fake;
        testing::internal::CaptureStderr();
        const bool proceeds = quillaberg::decide_main_navigation(
            url(kServiceHome), url(c.target), platform::NavigationFrame::Main, fake.effects());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(proceeds, c.proceeds);
        EXPECT_TRUE(fake.opened.empty());
        EXPECT_TRUE(fake.navigated.empty());
    }
}

TEST(MainNewWindow, SameOriginReplacesThePageExternalOpensOthersDrop)
{
    const struct {
        const char* target;
        const char* navigated;
        const char* opened;
    } cases[] = {
        { "https://quillaberg.com/chats/3", "https://quillaberg.com/chats/3", nullptr },
        { "https://quillaberg.com:443/x", "https://quillaberg.com/x", nullptr },
        { "blob:https://quillaberg.com/id", "blob:https://quillaberg.com/id", nullptr },
        { "https://other.example/", nullptr, "https://other.example/" },
        { "mailto:a@example.com", nullptr, "mailto:a@example.com" },
        { "about:blank", nullptr, nullptr },
        { "data:text/html,x", nullptr, nullptr },
        { "blob:https://other.example/id", nullptr, nullptr },
        { "file:///tmp/x", nullptr, nullptr },
        { "javascript:open()", nullptr, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        FakeEffects fake;
        testing::internal::CaptureStderr();
        quillaberg::decide_main_new_window(url(kServiceHome), url(c.target), fake.effects());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        if (c.navigated)
            EXPECT_EQ(fake.navigated, std::vector<std::string> { c.navigated });
        else
            EXPECT_TRUE(fake.navigated.empty());
        if (c.opened)
            EXPECT_EQ(fake.opened, std::vector<std::string> { c.opened });
        else
            EXPECT_TRUE(fake.opened.empty());
    }
}

TEST(MainNewWindow, AFailedNavigationIsWrittenToStandardError)
{
    FakeEffects fake;
    fake.navigation_error = "the web view is gone";
    testing::internal::CaptureStderr();
    quillaberg::decide_main_new_window(url(kServiceHome), url("https://quillaberg.com/chats/3"), fake.effects());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "앱 창에서 링크를 열지 못했다: the web view is gone\n");
}

TEST(MainNewWindow, WithoutAMainWindowNothingHappens)
{
    FakeEffects fake;
    fake.has_main_window = false;
    testing::internal::CaptureStderr();
    quillaberg::decide_main_new_window(url(kServiceHome), url("https://quillaberg.com/chats/3"), fake.effects());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fake.opened.empty());
}

TEST(OpenExternally, HandsOverTheTextAsItIs)
{
    std::vector<std::string> handed;
    testing::internal::CaptureStderr();
    quillaberg::open_externally_with(
        "https://other.example/a b", [&](const std::string& address, auto) { handed.push_back(address); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(handed, std::vector<std::string> { "https://other.example/a b" });
}

TEST(OpenExternally, AFailedStartWritesOnlyTheCategory)
{
    const struct {
        const char* program;
        const char* written;
    } cases[] = {
        { "/nonexistent/opener", "기본 앱으로 링크를 열지 못했다: entity not found\n" },
        { "/", "기본 앱으로 링크를 열지 못했다: permission denied\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        testing::internal::CaptureStderr();
        // A start that fails is reported before the call returns.
        quillaberg::open_externally_with("https://other.example/secret-path",
            [&](const std::string& address, platform::LaunchFailureHandler on_failure) {
                platform::open_with_program(c.program, address, std::move(on_failure));
            });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.written);
    }
}

TEST(OpenExternally, AProgramThatRanAndFailedIsOtherError)
{
    testing::internal::CaptureStderr();
    quillaberg::open_externally_with(
        "mailto:a@example.com", [](const std::string&, platform::LaunchFailureHandler on_failure) {
            on_failure(platform::IoErrorKind::Other);
        });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "기본 앱으로 링크를 열지 못했다: other error\n");
}

} // namespace
