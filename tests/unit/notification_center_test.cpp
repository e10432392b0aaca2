// The permission reading, the permission request and posting against a
// center of the test's own that answers at once, late, wrongly or never.
// Answers come on a worker of a runtime of the test's own; nothing waits on
// a thread for the center.
#include "src/notifications/center.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/async.h"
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
    // Read in turn by settings_reads, with the index clamped to the last entry: {0, 2} answers 0,
    // then 2, then 2 again; an empty list answers 0.
    std::vector<int64_t> statuses; // answered in turn; the last one repeats
    bool answer_settings = true;
    // With the outer optional absent, the completion is dropped and never runs; when it is
    // present, the completion runs with granted true and the inner value as the error, nullopt
    // meaning success.
    std::optional<std::optional<PlatformError>> authorization_answer; // nothing: never answers
    // Same encoding as authorization_answer, except that an unanswered completion is kept in
    // kept_add instead of being dropped.
    std::optional<std::optional<PlatformError>> add_answer; // nothing: never answers

    std::vector<uint32_t> authorization_options;
    std::vector<platform::NotificationRequest> added;
    // Counts every settings call, answered or not, so tests can check that the permission was read
    // afresh.
    int settings_reads = 0;

    // Kept only while answer_settings is false, so a test can answer after the caller has given
    // up.
    std::function<void(NotificationSettings)> kept_settings;
    std::function<void(std::optional<PlatformError>)> kept_add;

    void notification_settings(std::function<void(NotificationSettings)> completion) override
    {
        const int64_t status = statuses.empty()
            ? 0
            : statuses[std::min<size_t>(static_cast<size_t>(settings_reads), statuses.size() - 1)];
        // Counted after the status is chosen, so the first call uses index 0.
        ++settings_reads;
        if (!answer_settings) {
            kept_settings = std::move(completion);
            return;
        }
        // The completion runs on a new thread that is joined, so the answer comes from another
        // thread yet arrives before this call returns.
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

    // Delegates are ignored here; clicks are tested elsewhere.
    void set_delegate(std::weak_ptr<platform::NotificationCenterDelegate>) override { }
};

// Short waits keep the deadline tests quick; the read deadline test expects at least 200 ms to
// pass before it gives up.
constexpr CenterWaits kShortWaits { 200ms, 300ms };

// Runs `start` with an answer callback and waits for the answer.
template <typename T> platform::Result<T> answer_of(const std::function<void(quillaberg::Answer<T>)>& start)
{
    // If no answer comes within 30 s, the result is an error reading "no answer", so a center that
    // never answers fails the test instead of hanging it.
    std::promise<platform::Result<T>> answered;
    auto future = answered.get_future();
    start([&answered](platform::Result<T> result) { answered.set_value(std::move(result)); });
    if (future.wait_for(30s) != std::future_status::ready)
        return platform::make_error("no answer");
    return future.get();
}

// Each test gets a fresh fake center and its own runtime; the helpers pass both to the functions
// under test, with the short waits by default.
class CenterWork : public testing::Test {
protected:
    platform::Result<NotificationPermission> read(CenterWaits waits = kShortWaits)
    {
        return answer_of<NotificationPermission>(
            [&](auto done) { quillaberg::read_permission(center, waits, std::move(done), runtime); });
    }
    platform::Result<NotificationPermission> request(CenterWaits waits = kShortWaits)
    {
        return answer_of<NotificationPermission>(
            [&](auto done) { quillaberg::request_permission(center, waits, std::move(done), runtime); });
    }
    platform::Result<void> post(const std::string& id, const std::string& title, const std::string& body,
        std::chrono::milliseconds wait = 200ms)
    {
        return answer_of<void>(
            [&](auto done) { quillaberg::post_to_center(center, id, title, body, std::move(done), wait, runtime); });
    }

    // Declared before center, so it is destroyed after it.
    platform::Runtime runtime { platform::Runtime::Options { 2, 4, std::chrono::milliseconds(1000) } };
    std::shared_ptr<FakeCenter> center = std::make_shared<FakeCenter>();
};

// The text is "(domain code) description": an empty description leaves the trailing space, and
// INT64_MIN is written in full; no error gives no text.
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

// Only 0 (default) and 1 (denied) have their own meanings; every other status, negative ones
// included, counts as granted.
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
    // Each permission serializes as a JSON string literal, quotes included.
    EXPECT_EQ(quillaberg::permission_to_json(NotificationPermission::Granted), "\"granted\"");
    EXPECT_EQ(quillaberg::permission_to_json(NotificationPermission::Denied), "\"denied\"");
    EXPECT_EQ(quillaberg::permission_to_json(NotificationPermission::Default), "\"default\"");
    EXPECT_EQ(quillaberg::permission_to_json(NotificationPermission::Unsupported), "\"unsupported\"");
}

TEST_F(CenterWork, ReadPermissionAnswersTheCentersReading)
{
    center->statuses = { 2 };
    auto permission = read();
    ASSERT_TRUE(permission);
    EXPECT_EQ(*permission, NotificationPermission::Granted);
}

TEST_F(CenterWork, ReadPermissionGivesUpAtTheDeadlineAndALateAnswerIsHarmless)
{
    // The settings completion is kept and never run, so the read must end by its own deadline.
    center->answer_settings = false;
    const auto started = std::chrono::steady_clock::now();
    auto permission = read();
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(permission);
    EXPECT_EQ(permission.error(), quillaberg::messages::permission_unreadable);
    EXPECT_GE(waited, 200ms);
    // The platform answers after all: nothing happens, nothing breaks.
    ASSERT_TRUE(center->kept_settings);
    // The kept completion is run from another thread after read has returned, as a platform
    // answering late would.
    std::thread([&] { center->kept_settings(NotificationSettings { 2 }); }).join();
}

TEST_F(CenterWork, RequestAsksOnlyWhenDefaultAndAnswersTheFreshReading)
{
    {
        SCOPED_TRACE("default, then allowed");
        // With {0, 2} the first reading is default, so authorization is asked for with options 6
        // and the permission is read again; the answer is that second reading, granted, making two
        // reads in all.
        center->statuses = { 0, 2 };
        center->authorization_answer = std::optional<PlatformError>();
        auto permission = request();
        ASSERT_TRUE(permission);
        EXPECT_EQ(*permission, NotificationPermission::Granted);
        EXPECT_EQ(center->authorization_options, std::vector<uint32_t> { 6 });
        EXPECT_EQ(center->settings_reads, 2);
    }
    // Denied or granted readings ask nothing, yet the permission is still read a second time.
    for (int64_t status : { 1, 2 }) {
        SCOPED_TRACE(status);
        // A fresh fake resets the reads and the asked options; the helpers use the member, so they
        // reach the new center.
        center = std::make_shared<FakeCenter>();
        center->statuses = { status };
        auto permission = request();
        ASSERT_TRUE(permission);
        EXPECT_EQ(*permission, quillaberg::permission_from_authorization_status(status));
        EXPECT_TRUE(center->authorization_options.empty()) << "no prompt";
        EXPECT_EQ(center->settings_reads, 2) << "read afresh";
    }
}

TEST_F(CenterWork, RequestReportsAnErrorOrNoAnswer)
{
    {
        center->statuses = { 0 };
        center->authorization_answer = std::optional<PlatformError>(PlatformError { "D", -3, "refused" });
        auto permission = request();
        ASSERT_FALSE(permission);
        // The error text is a fixed message followed by ns_error_text of the platform error.
        EXPECT_EQ(permission.error(), "알림 권한을 요청하지 못했습니다. (D -3) refused");
    }
    {
        center = std::make_shared<FakeCenter>();
        center->statuses = { 0 };
        // No authorization_answer is set, so the request completion never runs and the request
        // times out with its own message.
        auto permission = request();
        ASSERT_FALSE(permission);
        EXPECT_EQ(permission.error(), "알림 권한 요청 시간이 지났습니다.");
    }
    {
        center = std::make_shared<FakeCenter>();
        // When the first reading never answers, request ends with the unreadable-permission
        // message and never prompts.
        center->answer_settings = false;
        auto permission = request();
        ASSERT_FALSE(permission);
        EXPECT_EQ(permission.error(), "알림 권한을 확인하지 못했습니다.");
        EXPECT_TRUE(center->authorization_options.empty());
    }
}

TEST_F(CenterWork, PostHandsOverTheRequestAndAnswersItsOutcome)
{
    // An engaged but empty inner optional: the center answers success at once.
    center->add_answer = std::optional<PlatformError>();
    auto posted = post("room-1", "제목", "");
    EXPECT_TRUE(posted);
    ASSERT_EQ(center->added.size(), 1u);
    EXPECT_EQ(center->added[0].identifier, "room-1");
    EXPECT_EQ(center->added[0].title, "제목");
    EXPECT_EQ(center->added[0].body, "");
    // Posts ask for the default sound and carry a claim that is still unwithdrawn when handed
    // over.
    EXPECT_TRUE(center->added[0].default_sound);
    ASSERT_TRUE(center->added[0].claim);
    EXPECT_FALSE(center->added[0].claim->withdrawn());
    // The click on the notification itself has the program's label; a test
    // program runs from no bundle, so there is no icon to show.
    EXPECT_EQ(center->added[0].default_action_label, "대화 열기");
    EXPECT_EQ(center->added[0].icon_path, "");

    center->add_answer = std::optional<PlatformError>(PlatformError { "g-io-error-quark", 36, "denied" });
    posted = post("room-1", "t", "b");
    ASSERT_FALSE(posted);
    // A failed add answers a fixed prefix followed by ns_error_text of the error.
    EXPECT_EQ(posted.error(), "알림을 띄우지 못했습니다. (g-io-error-quark 36) denied");
}

TEST_F(CenterWork, PostWithNoAnswerInTimeIsUnconfirmedAndALateOneIsDropped)
{
    // No add_answer is set, so the completion is kept and never run, and the post ends at its 150
    // ms wait.
    auto posted = post("room-1", "t", "b", 150ms);
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error(), "알림 결과를 확인하지 못했습니다.");
    // The page has been told it failed: the center must not send it later.
    ASSERT_EQ(center->added.size(), 1u);
    ASSERT_TRUE(center->added[0].claim);
    // After the timeout the claim can no longer be taken for sending, so a center that finishes
    // later must drop the post.
    EXPECT_FALSE(center->added[0].claim->claim_for_sending());
    ASSERT_TRUE(center->kept_add);
    // The late failure is delivered from another thread after post has returned and must change
    // nothing.
    std::thread([&] { center->kept_add(PlatformError { "D", 1, "late" }); }).join();
}

// Waiting posts hold no thread: far more of them than the runtime has
// threads wait at once, and a reading still answers meanwhile.
TEST_F(CenterWork, ManyUnansweredPostsHoldNoThread)
{
    // Sized once and never grown, so each promise's address stays fixed for the reference captured
    // below.
    std::vector<std::promise<platform::Result<void>>> answered(200);
    std::vector<std::future<platform::Result<void>>> answers;
    for (auto& promise : answered) {
        answers.push_back(promise.get_future());
        // No add_answer is set, so every one of the 200 completions is kept and none runs before
        // its 60 s wait.
        quillaberg::post_to_center(
            center, "room-1", "t", "b",
            [&promise](platform::Result<void> result) { promise.set_value(std::move(result)); }, 60s, runtime);
    }
    center->statuses = { 2 };
    // The read completes while the posts are still waiting, showing that they hold no runtime
    // thread.
    auto permission = read();
    ASSERT_TRUE(permission);
    EXPECT_EQ(*permission, NotificationPermission::Granted);
    // wait_for(0s) only checks readiness; every future must still be pending.
    for (auto& answer : answers)
        EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout) << "a post answered before its deadline";
    // The waits still pending end with the test's runtime, unanswered.
}

TEST(OutsideABundle, PermissionIsUnsupportedAndPostingRefused)
{
    // Test programs are bare executables.
    ASSERT_FALSE(quillaberg::is_app_bundle());
    // Outside a bundle, both the status and the request read Unsupported, while posting and
    // getting the center fail with the same message.
    auto status = answer_of<NotificationPermission>(
        [](auto done) { quillaberg::notification_permission_status(std::move(done)); });
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, NotificationPermission::Unsupported);
    auto requested = answer_of<NotificationPermission>(
        [](auto done) { quillaberg::request_notification_permission(std::move(done)); });
    ASSERT_TRUE(requested);
    EXPECT_EQ(*requested, NotificationPermission::Unsupported);
    auto posted
        = answer_of<void>([](auto done) { quillaberg::post_notification("room-1", "t", "b", std::move(done)); });
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error(), "앱 번들로 실행할 때만 알림을 쓸 수 있습니다.");
    auto center = quillaberg::notification_center();
    ASSERT_FALSE(center);
    EXPECT_EQ(center.error(), "앱 번들로 실행할 때만 알림을 쓸 수 있습니다.");
}

} // namespace
