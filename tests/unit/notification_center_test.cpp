// The permission reading, the permission request and posting against a
// center of the test's own that answers at once, late, wrongly or never.
#include "src/notifications/center.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "src/notifications/handover.h"
#include "src/notifications/messages.h"
#include "src/notifications/post.h"

using namespace std::chrono_literals;
using platform::NotificationSettings;
using platform::PlatformError;
using quillaberg::CenterWaits;
using quillaberg::NotificationPermission;

namespace {

// Completions are kept, and answered from another thread when the test says
// so, the way a desktop answers from a thread of its own.
class FakeCenter : public platform::NotificationCenter {
public:
    std::vector<int64_t> statuses; // answered in turn; the last one repeats
    bool answer_settings = true;
    std::optional<std::optional<PlatformError>> authorization_answer; // nothing: never answers
    std::optional<std::optional<PlatformError>> add_answer; // nothing: never answers

    std::vector<uint32_t> authorization_options;
    std::vector<platform::NotificationRequest> added;
    int settings_reads = 0;

    std::function<void(NotificationSettings)> kept_settings;
    std::function<void(std::optional<PlatformError>)> kept_add;

    void notification_settings(std::function<void(NotificationSettings)> completion) override
    {
        const int64_t status = statuses.empty()
            ? 0
            : statuses[std::min<size_t>(static_cast<size_t>(settings_reads), statuses.size() - 1)];
        ++settings_reads;
        if (!answer_settings) {
            kept_settings = std::move(completion);
            return;
        }
        std::thread([completion, status] { completion(NotificationSettings { status }); }).join();
    }

    void request_authorization(
        uint32_t options, std::function<void(bool, std::optional<PlatformError>)> completion) override
    {
        authorization_options.push_back(options);
        if (authorization_answer)
            std::thread([completion, answer = *authorization_answer] { completion(true, answer); }).join();
    }

    void add(
        platform::NotificationRequest request, std::function<void(std::optional<PlatformError>)> completion) override
    {
        added.push_back(std::move(request));
        if (add_answer)
            std::thread([completion, answer = *add_answer] { completion(answer); }).join();
        else
            kept_add = std::move(completion);
    }

    void set_delegate(std::weak_ptr<platform::NotificationCenterDelegate>) override { }
};

constexpr CenterWaits kShortWaits { 200ms, 300ms };

TEST(NsErrorText, WritesDomainCodeAndDescription)
{
    EXPECT_EQ(quillaberg::ns_error_text(std::nullopt), std::nullopt);
    const struct {
        PlatformError error;
        const char* text;
    } cases[] = {
        { { "D", -7, "T" }, "(D -7) T" },
        { { "g-io-error-quark", 36, "GDBus.Error:x.Denied: no" }, "(g-io-error-quark 36) GDBus.Error:x.Denied: no" },
        { { "g-dbus-error-quark", 2, "" }, "(g-dbus-error-quark 2) " },
        { { "도메인", 0, "설명" }, "(도메인 0) 설명" },
        { { "D", INT64_MIN, "T" }, "(D -9223372036854775808) T" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(quillaberg::ns_error_text(c.error), c.text);
}

TEST(NotificationPermission, FromAuthorizationStatusAndAsJson)
{
    const struct {
        int64_t status;
        NotificationPermission permission;
    } cases[] = {
        { 0, NotificationPermission::Default },
        { 1, NotificationPermission::Denied },
        { 2, NotificationPermission::Granted },
        { 3, NotificationPermission::Granted },
        { 4, NotificationPermission::Granted },
        { 5, NotificationPermission::Granted },
        { -1, NotificationPermission::Granted },
    };
    for (const auto& c : cases)
        EXPECT_EQ(quillaberg::permission_from_authorization_status(c.status), c.permission) << c.status;
    EXPECT_EQ(quillaberg::permission_to_json(NotificationPermission::Granted), "\"granted\"");
    EXPECT_EQ(quillaberg::permission_to_json(NotificationPermission::Denied), "\"denied\"");
    EXPECT_EQ(quillaberg::permission_to_json(NotificationPermission::Default), "\"default\"");
    EXPECT_EQ(quillaberg::permission_to_json(NotificationPermission::Unsupported), "\"unsupported\"");
}

TEST(ReadPermission, AnswersTheCentersReading)
{
    FakeCenter center;
    center.statuses = { 2 };
    auto permission = quillaberg::read_permission(center, kShortWaits);
    ASSERT_TRUE(permission);
    EXPECT_EQ(*permission, NotificationPermission::Granted);
}

TEST(ReadPermission, GivesUpAtTheDeadlineAndALateAnswerIsHarmless)
{
    FakeCenter center;
    center.answer_settings = false;
    const auto started = std::chrono::steady_clock::now();
    auto permission = quillaberg::read_permission(center, kShortWaits);
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(permission);
    EXPECT_EQ(permission.error(), quillaberg::messages::permission_unreadable);
    EXPECT_GE(waited, 200ms);
    // The platform answers after all: nothing happens, nothing breaks.
    ASSERT_TRUE(center.kept_settings);
    std::thread([&] { center.kept_settings(NotificationSettings { 2 }); }).join();
}

TEST(RequestPermission, AsksOnlyWhenDefaultAndAnswersTheFreshReading)
{
    {
        SCOPED_TRACE("default, then allowed");
        FakeCenter center;
        center.statuses = { 0, 2 };
        center.authorization_answer = std::optional<PlatformError>();
        auto permission = quillaberg::request_permission(center, kShortWaits);
        ASSERT_TRUE(permission);
        EXPECT_EQ(*permission, NotificationPermission::Granted);
        EXPECT_EQ(center.authorization_options, std::vector<uint32_t> { 6 });
        EXPECT_EQ(center.settings_reads, 2);
    }
    for (int64_t status : { 1, 2 }) {
        SCOPED_TRACE(status);
        FakeCenter center;
        center.statuses = { status };
        auto permission = quillaberg::request_permission(center, kShortWaits);
        ASSERT_TRUE(permission);
        EXPECT_EQ(*permission, quillaberg::permission_from_authorization_status(status));
        EXPECT_TRUE(center.authorization_options.empty()) << "no prompt";
        EXPECT_EQ(center.settings_reads, 2) << "read afresh";
    }
}

TEST(RequestPermission, AnErrorOrNoAnswerIsReported)
{
    {
        FakeCenter center;
        center.statuses = { 0 };
        center.authorization_answer = std::optional<PlatformError>(PlatformError { "D", -3, "refused" });
        auto permission = quillaberg::request_permission(center, kShortWaits);
        ASSERT_FALSE(permission);
        EXPECT_EQ(permission.error(), "알림 권한을 요청하지 못했습니다. (D -3) refused");
    }
    {
        FakeCenter center;
        center.statuses = { 0 };
        auto permission = quillaberg::request_permission(center, kShortWaits);
        ASSERT_FALSE(permission);
        EXPECT_EQ(permission.error(), "알림 권한 요청 시간이 지났습니다.");
    }
    {
        FakeCenter center;
        center.answer_settings = false;
        auto permission = quillaberg::request_permission(center, kShortWaits);
        ASSERT_FALSE(permission);
        EXPECT_EQ(permission.error(), "알림 권한을 확인하지 못했습니다.");
        EXPECT_TRUE(center.authorization_options.empty());
    }
}

TEST(PostToCenter, HandsOverTheRequestAndAnswersItsOutcome)
{
    FakeCenter center;
    center.add_answer = std::optional<PlatformError>();
    auto posted = quillaberg::post_to_center(center, "room-1", "제목", "", 200ms);
    EXPECT_TRUE(posted);
    ASSERT_EQ(center.added.size(), 1u);
    EXPECT_EQ(center.added[0].identifier, "room-1");
    EXPECT_EQ(center.added[0].title, "제목");
    EXPECT_EQ(center.added[0].body, "");
    EXPECT_TRUE(center.added[0].default_sound);

    center.add_answer = std::optional<PlatformError>(PlatformError { "g-io-error-quark", 36, "denied" });
    posted = quillaberg::post_to_center(center, "room-1", "t", "b", 200ms);
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error(), "알림을 띄우지 못했습니다. (g-io-error-quark 36) denied");
}

TEST(PostToCenter, NoAnswerInTimeIsUnconfirmedAndALateOneIsDropped)
{
    FakeCenter center;
    auto posted = quillaberg::post_to_center(center, "room-1", "t", "b", 150ms);
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error(), "알림 결과를 확인하지 못했습니다.");
    ASSERT_TRUE(center.kept_add);
    std::thread([&] { center.kept_add(PlatformError { "D", 1, "late" }); }).join();
}

TEST(OutsideABundle, PermissionIsUnsupportedAndPostingRefused)
{
    // Test programs are bare executables.
    ASSERT_FALSE(quillaberg::is_app_bundle());
    auto status = quillaberg::notification_permission_status();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, NotificationPermission::Unsupported);
    auto requested = quillaberg::request_notification_permission();
    ASSERT_TRUE(requested);
    EXPECT_EQ(*requested, NotificationPermission::Unsupported);
    auto posted = quillaberg::post_notification("room-1", "t", "b");
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error(), "앱 번들로 실행할 때만 알림을 쓸 수 있습니다.");
    auto center = quillaberg::notification_center();
    ASSERT_FALSE(center);
    EXPECT_EQ(center.error(), "앱 번들로 실행할 때만 알림을 쓸 수 있습니다.");
}

TEST(Handover, TheFirstValueCountsAndALateOneIsDropped)
{
    quillaberg::Handover<int> handover;
    auto sender = handover.sender();
    sender.send(1);
    sender.send(2);
    EXPECT_EQ(handover.receive_until(std::chrono::steady_clock::now() + 1s), 1);

    quillaberg::Handover<int> late;
    auto late_sender = late.sender();
    EXPECT_EQ(late.receive_until(std::chrono::steady_clock::now() + 10ms), std::nullopt);
    late_sender.send(3);
    EXPECT_EQ(late.receive_until(std::chrono::steady_clock::now()), std::nullopt);
}

} // namespace
