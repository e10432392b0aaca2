#include "src/update/update_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json_write.h"

using quillaberg::read_update_status;
using quillaberg::update_snapshot;
using quillaberg::UpdateState;
using quillaberg::UpdateStatus;
using quillaberg::write_update_snapshot_json;

namespace {

platform::SemVer version(const char* text)
{
    auto parsed = platform::SemVer::parse(text);
    EXPECT_TRUE(parsed) << text;
    return *parsed;
}

std::string snapshot_json(const char* running, UpdateStatus status)
{
    return write_update_snapshot_json(update_snapshot(version(running), std::move(status)));
}

TEST(UpdateSnapshotJson, WritesEveryVariantExactly)
{
    struct Case {
        UpdateStatus status;
        const char* json;
    };
    const Case cases[] = {
        { UpdateStatus::unsupported(), R"({"currentVersion":"1.3.0","state":"unsupported"})" },
        { UpdateStatus::idle(), R"({"currentVersion":"1.3.0","state":"idle"})" },
        { UpdateStatus::checking(), R"({"currentVersion":"1.3.0","state":"checking"})" },
        { UpdateStatus::up_to_date(), R"({"currentVersion":"1.3.0","state":"up-to-date"})" },
        { UpdateStatus::available("1.4.0"), R"({"currentVersion":"1.3.0","state":"available","version":"1.4.0"})" },
        { UpdateStatus::installing("1.4.0-beta.2"),
            R"({"currentVersion":"1.3.0","state":"installing","version":"1.4.0-beta.2"})" },
        { UpdateStatus::failed("업데이트를 확인하지 못했습니다."),
            R"({"currentVersion":"1.3.0","state":"failed","message":"업데이트를 확인하지 못했습니다."})" },
        { UpdateStatus::failed(""), R"({"currentVersion":"1.3.0","state":"failed","message":""})" },
        { UpdateStatus::available(""), R"({"currentVersion":"1.3.0","state":"available","version":""})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(snapshot_json("1.3.0", c.status), c.json);
    }
}

TEST(UpdateSnapshotJson, NumbersAndWordsOfTheVariants)
{
    EXPECT_EQ(static_cast<int>(UpdateStatus::unsupported().kind()), 0);
    EXPECT_EQ(static_cast<int>(UpdateStatus::idle().kind()), 1);
    EXPECT_EQ(static_cast<int>(UpdateStatus::checking().kind()), 2);
    EXPECT_EQ(static_cast<int>(UpdateStatus::up_to_date().kind()), 3);
    EXPECT_EQ(static_cast<int>(UpdateStatus::available("1").kind()), 4);
    EXPECT_EQ(static_cast<int>(UpdateStatus::installing("1").kind()), 5);
    EXPECT_EQ(static_cast<int>(UpdateStatus::failed("x").kind()), 6);
    EXPECT_EQ(UpdateStatus(), UpdateStatus::unsupported());
}

TEST(UpdateSnapshotJson, WritesTheRunningVersionCanonically)
{
    EXPECT_EQ(snapshot_json("2.0.0+5", UpdateStatus::idle()), R"({"currentVersion":"2.0.0+5","state":"idle"})");
    EXPECT_EQ(snapshot_json("1.0.0-rc.1+build.7", UpdateStatus::idle()),
        R"({"currentVersion":"1.0.0-rc.1+build.7","state":"idle"})");
    EXPECT_EQ(
        snapshot_json("0.1.4", UpdateStatus::unsupported()), R"({"currentVersion":"0.1.4","state":"unsupported"})");
}

TEST(UpdateSnapshotJson, EscapesTheMessage)
{
    struct Case {
        std::string message;
        std::string escaped;
    };
    const Case cases[] = {
        { "first line\nsecond \"quoted\" line", R"(first line\nsecond \"quoted\" line)" },
        { "back\\slash", R"(back\\slash)" },
        { "\b\t\n\f\r", R"(\b\t\n\f\r)" },
        { std::string("\0\x01\x1f", 3), R"(\u0000\u0001\u001f)" },
        { "\x0b\x1b", R"(\u000b\u001b)" },
        { "slash / stays, DEL \x7f stays", "slash / stays, DEL \x7f stays" },
        { "한국어 그대로 😀", "한국어 그대로 😀" },
        { "\xe2\x80\xa8", "\xe2\x80\xa8" },
        // Bytes that are not UTF-8 cannot be written as JSON text.
        { "bad \xff byte \xe2\x82", "bad \xef\xbf\xbd byte \xef\xbf\xbd\xef\xbf\xbd" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.escaped);
        const std::string json = snapshot_json("1.3.0", UpdateStatus::failed(c.message));
        EXPECT_EQ(json, R"({"currentVersion":"1.3.0","state":"failed","message":")" + c.escaped + "\"}");
        // Whatever the message, the text is JSON that reads back.
        auto parsed = nlohmann::json::parse(json, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded());
        EXPECT_EQ(parsed.size(), 3u);
    }
}

TEST(UpdateSnapshotJson, AgreesWithAJsonReaderForEveryByte)
{
    std::string all;
    for (int c = 1; c < 0x80; ++c)
        all += static_cast<char>(c);
    all += "가";
    std::string out;
    platform::append_json_string(out, all);
    EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), all);
}

TEST(UpdateState, StartsUnsupportedWithNothingPending)
{
    platform::Runtime runtime(platform::Runtime::Options { 1, 1 });
    UpdateState state(runtime);
    EXPECT_EQ(read_update_status(state), UpdateStatus::unsupported());
    EXPECT_FALSE(state.with_pending([](auto& pending) { return pending.has_value(); }));
    auto guard = state.check_lock().try_lock();
    EXPECT_TRUE(guard.has_value());
}

TEST(UpdateState, ACopyDoesNotFollowLaterChanges)
{
    platform::Runtime runtime(platform::Runtime::Options { 1, 1 });
    UpdateState state(runtime);
    state.with_status([](UpdateStatus& status) { status = UpdateStatus::failed("line one\nline two"); });
    UpdateStatus copy = read_update_status(state);
    state.with_status([](UpdateStatus& status) { status = UpdateStatus::checking(); });
    EXPECT_EQ(copy, UpdateStatus::failed("line one\nline two"));
    EXPECT_EQ(copy.text(), "line one\nline two");
    EXPECT_EQ(read_update_status(state), UpdateStatus::checking());
}

TEST(UpdateState, TakesThePendingUpdateTogetherWithTheStatus)
{
    platform::Runtime runtime(platform::Runtime::Options { 1, 1 });
    UpdateState state(runtime);
    state.with_status([](UpdateStatus& status) { status = UpdateStatus::available("1.4.0"); });
    state.with_pending([](auto& pending) { pending = platform::FoundUpdate { "1.4.0", {}, {} }; });
    auto taken = state.with_status_and_pending([](UpdateStatus& status, auto& pending) {
        std::optional<platform::FoundUpdate> update = std::exchange(pending, std::nullopt);
        status = UpdateStatus::installing(update->version);
        return update;
    });
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->version, "1.4.0");
    EXPECT_EQ(read_update_status(state), UpdateStatus::installing("1.4.0"));
    EXPECT_FALSE(state.with_pending([](auto& pending) { return pending.has_value(); }));
}

TEST(UpdateState, SurvivesRegistrationByMove)
{
    platform::Runtime runtime(platform::Runtime::Options { 1, 1 });
    UpdateState original(runtime);
    original.with_status([](UpdateStatus& status) { status = UpdateStatus::idle(); });
    platform::StateStore store;
    ASSERT_TRUE(store.manage(std::move(original)));
    UpdateState* registered = store.get<UpdateState>();
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(read_update_status(*registered), UpdateStatus::idle());
}

TEST(UpdateState, ReadersSeeWholeStatusesWhileWritersChangeThem)
{
    platform::Runtime runtime(platform::Runtime::Options { 1, 1 });
    UpdateState state(runtime);
    const UpdateStatus a = UpdateStatus::failed(std::string(1000, 'a'));
    const UpdateStatus b = UpdateStatus::available("9.9.9");
    std::atomic<bool> stop { false };
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i)
            state.with_status([&](UpdateStatus& status) { status = (i % 2) ? a : b; });
        stop = true;
    });
    size_t torn = 0;
    while (!stop) {
        const UpdateStatus seen = read_update_status(state);
        if (!(seen == a || seen == b || seen == UpdateStatus::unsupported()))
            ++torn;
    }
    writer.join();
    EXPECT_EQ(torn, 0u);
}

} // namespace
