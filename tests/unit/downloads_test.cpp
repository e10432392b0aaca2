/*
 * Drives handle_download_event with requested and finished events against a registry and a file
 * revealer the fixture owns. It checks what is revealed and what reaches standard error. A request
 * stores the proposed destination under the download's id. A successful finish takes that entry
 * out and reveals the path the finish reports, or else the stored one. A failure only clears the
 * entry, and only a revealer that cannot start writes a line. The last test goes through
 * on_main_download and the process-wide shared registry.
 */
#include "src/web/downloads.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using platform::DownloadFinished;
using platform::DownloadRequested;
using platform::Url;
using quillaberg::DownloadRegistry;
namespace fs = std::filesystem;

namespace {

// A parse failure is recorded as a test failure, and about:invalid is returned so the test can go
// on with some Url.
Url url(const char* text)
{
    auto parsed = Url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : *Url::parse("about:invalid");
}

// Stands in for the file manager: records what it was asked to reveal and
// can fail to start.
struct FakeRevealer {
    std::vector<fs::path> revealed;
    std::optional<platform::IoErrorKind> start_failure;

    // The revealer captures this, so the FakeRevealer must outlive every call to it. With
    // start_failure set, it still records the path first, then reports that failure kind.
    quillaberg::FileRevealer revealer()
    {
        return [this](const fs::path& path, platform::LaunchFailureHandler on_failure) {
            revealed.push_back(path);
            if (start_failure)
                on_failure(*start_failure);
        };
    }
};

// Feeds events to the handler with a registry and file manager of its own.
class Downloads : public testing::Test {
protected:
    void request(platform::DownloadId id, const char* address, fs::path proposed)
    {
        // The destination handed to the event is a local copy; after the call it must still equal
        // proposed.
        fs::path destination = proposed;
        quillaberg::handle_download_event(
            DownloadRequested { id, url(address), destination }, registry, fake.revealer());
        // The download goes where the web view proposed.
        EXPECT_EQ(destination, proposed);
    }

    void finish(platform::DownloadId id, const char* address, std::optional<fs::path> path, bool success)
    {
        quillaberg::handle_download_event(
            DownloadFinished { id, url(address), std::move(path), success }, registry, fake.revealer());
    }

    // Standard error is captured for each whole test. TearDown reads it through written, so the
    // capture always ends, even in tests that never look at it.
    void SetUp() override { testing::internal::CaptureStderr(); }
    void TearDown() override { written(); }
    // Everything written to standard error during the test.
    const std::string& written()
    {
        // GetCapturedStderr ends the capture, so its text is cached and later calls return the
        // same string.
        if (!m_written)
            m_written = testing::internal::GetCapturedStderr();
        return *m_written;
    }

    DownloadRegistry registry;
    FakeRevealer fake;
    std::optional<std::string> m_written;
};

TEST_F(Downloads, ASuccessfulDownloadIsRevealedAtItsDestination)
{
    request(1, "https://quillaberg.com/files/report.pdf", "/home/u/Downloads/report.pdf");
    // An entry lives from request to finish: one entry after the request, none once its finish is
    // handled.
    EXPECT_EQ(registry.size(), 1u);
    finish(1, "https://quillaberg.com/files/report.pdf", std::nullopt, true);
    EXPECT_EQ(written(), "");
    EXPECT_EQ(fake.revealed, std::vector<fs::path> { "/home/u/Downloads/report.pdf" });
    EXPECT_EQ(registry.size(), 0u);
}

TEST_F(Downloads, AFailedOrCancelledDownloadEndsWithoutAWord)
{
    request(1, "https://quillaberg.com/files/big.zip", "/home/u/Downloads/big.zip");
    // A failure, with or without a reported path, reveals nothing and removes the entry.
    finish(1, "https://quillaberg.com/files/big.zip", std::nullopt, false);
    request(2, "https://quillaberg.com/files/other.zip", "/home/u/Downloads/other.zip");
    finish(2, "https://quillaberg.com/files/other.zip", fs::path("/home/u/Downloads/other.zip"), false);
    // Nor does the finish of a download that was never requested.
    finish(3, "https://quillaberg.com/never-requested", std::nullopt, false);
    EXPECT_EQ(written(), "");
    EXPECT_TRUE(fake.revealed.empty());
    EXPECT_EQ(registry.size(), 0u);
}

TEST_F(Downloads, TheFinishReportsPathWinsOverTheRememberedOne)
{
    request(1, "https://quillaberg.com/a.txt", "/home/u/Downloads/a.txt");
    // The file was proposed as a.txt but saved as a (1).txt; the reported path is the one
    // revealed.
    finish(1, "https://quillaberg.com/a.txt", fs::path("/home/u/Downloads/a (1).txt"), true);
    EXPECT_EQ(written(), "");
    EXPECT_EQ(fake.revealed, std::vector<fs::path> { "/home/u/Downloads/a (1).txt" });
    EXPECT_EQ(registry.size(), 0u);
}

// Two downloads of one address in flight keep their own destinations,
// whichever finishes first and whether or not the other one fails.
TEST_F(Downloads, TwoDownloadsOfOneAddressKeepTheirOwnDestinations)
{
    const char* address = "https://quillaberg.com/export.csv";
    // Entries are keyed by download id, not address: 7 and 8 share one address yet each reveals
    // its own path, in finishing order.
    request(7, address, "/home/u/Downloads/export.csv");
    request(8, address, "/home/u/Downloads/export (1).csv");
    EXPECT_EQ(registry.size(), 2u);

    finish(8, address, std::nullopt, true);
    EXPECT_EQ(fake.revealed, std::vector<fs::path> { "/home/u/Downloads/export (1).csv" });
    EXPECT_EQ(registry.size(), 1u);
    finish(7, address, std::nullopt, true);
    EXPECT_EQ(
        fake.revealed, (std::vector<fs::path> { "/home/u/Downloads/export (1).csv", "/home/u/Downloads/export.csv" }));
    EXPECT_EQ(registry.size(), 0u);

    // A failed one takes only its own entry with it.
    request(9, address, "/home/u/Downloads/export (2).csv");
    request(10, address, "/home/u/Downloads/export (3).csv");
    // 9 fails and 10 succeeds, so only 10's path is added, making three reveals in all.
    finish(9, address, std::nullopt, false);
    finish(10, address, std::nullopt, true);
    EXPECT_EQ(fake.revealed.back(), fs::path("/home/u/Downloads/export (3).csv"));
    EXPECT_EQ(fake.revealed.size(), 3u);
    EXPECT_EQ(registry.size(), 0u);
    EXPECT_EQ(written(), "");
}

TEST_F(Downloads, ARepeatedRequestOfOneDownloadReplacesItsDestination)
{
    request(1, "https://quillaberg.com/f", "/d/one");
    // The second request with id 1 overwrites the entry, so the count stays 1 and /d/two is
    // revealed.
    request(1, "https://quillaberg.com/f", "/d/two");
    EXPECT_EQ(registry.size(), 1u);
    finish(1, "https://quillaberg.com/f", std::nullopt, true);
    EXPECT_EQ(fake.revealed, std::vector<fs::path> { "/d/two" });
    // Its finish has taken the entry: a second one has nothing to reveal.
    finish(1, "https://quillaberg.com/f", std::nullopt, true);
    EXPECT_EQ(fake.revealed.size(), 1u);
}

TEST_F(Downloads, AFinishWithoutEntryOrPathDoesNothing)
{
    request(1, "https://quillaberg.com/f", "/d/one");
    // Id 2 has no entry and no path, so nothing is revealed and the entry for id 1 remains.
    finish(2, "https://quillaberg.com/f", std::nullopt, true);
    EXPECT_EQ(written(), "");
    EXPECT_TRUE(fake.revealed.empty());
    EXPECT_EQ(registry.size(), 1u);
}

TEST_F(Downloads, AFinishWithoutEntryButWithAPathIsRevealed)
{
    // Without an entry, the reported path is revealed directly.
    finish(1, "https://quillaberg.com/never-requested", fs::path("/tmp/x.bin"), true);
    EXPECT_EQ(written(), "");
    EXPECT_EQ(fake.revealed, std::vector<fs::path> { "/tmp/x.bin" });
}

TEST_F(Downloads, PageMadeAddressesAreHandledLikeAnyOther)
{
    // The address is not inspected: blob and data addresses are stored and revealed like https
    // ones.
    request(1, "blob:https://quillaberg.com/5b1c6f1e-0000-4000-8000-000000000000", "/d/blob.png");
    request(2, "data:text/plain;base64,aGk=", "/d/data.txt");
    finish(1, "blob:https://quillaberg.com/5b1c6f1e-0000-4000-8000-000000000000", std::nullopt, true);
    finish(2, "data:text/plain;base64,aGk=", std::nullopt, true);
    EXPECT_EQ(fake.revealed, (std::vector<fs::path> { "/d/blob.png", "/d/data.txt" }));
    EXPECT_EQ(written(), "");
}

TEST_F(Downloads, ARevealThatCannotStartWritesTheCategory)
{
    // Each failed start writes one line with the error kind's text. Download 2 was never
    // requested, so its reported path is what the revealer is given, and it fails with the other
    // kind.
    fake.start_failure = platform::IoErrorKind::NotFound;
    request(1, "https://quillaberg.com/a.txt", "/home/u/Downloads/a.txt");
    finish(1, "https://quillaberg.com/a.txt", std::nullopt, true);
    fake.start_failure = platform::IoErrorKind::PermissionDenied;
    finish(2, "https://quillaberg.com/b.txt", fs::path("/home/u/Downloads/b.txt"), true);
    EXPECT_EQ(written(),
        "받은 파일을 Finder에서 보여 주지 못했다: entity not found\n"
        "받은 파일을 Finder에서 보여 주지 못했다: permission denied\n");
    EXPECT_EQ(fake.revealed.size(), 2u);
}

TEST(OnMainDownload, LetsEveryDownloadProceedAndUsesTheSharedRegistry)
{
    DownloadRegistry& shared = DownloadRegistry::shared();
    EXPECT_EQ(&shared, &DownloadRegistry::shared());
    const size_t before = shared.size();

    platform::WebviewWindow window(nullptr);
    fs::path destination = "/home/u/Downloads/shared.txt";
    Url address = url("https://quillaberg.com/shared.txt");
    // on_main_download returns true for a request, letting it proceed. It records into the shared
    // registry, so the count is measured against what that registry held before.
    EXPECT_TRUE(quillaberg::on_main_download(window, DownloadRequested { 41, address, destination }));
    EXPECT_EQ(destination, fs::path("/home/u/Downloads/shared.txt"));
    EXPECT_EQ(shared.size(), before + 1);

    // A failed finish clears the entry and reveals nothing, silently.
    testing::internal::CaptureStderr();
    // Id 41 is requested and finished within this test, so the shared registry returns to its
    // earlier size.
    EXPECT_TRUE(quillaberg::on_main_download(window, DownloadFinished { 41, address, std::nullopt, false }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(shared.size(), before);
}

} // namespace
