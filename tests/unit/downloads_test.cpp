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
    void request(const char* address, fs::path proposed)
    {
        fs::path destination = proposed;
        quillaberg::handle_download_event(DownloadRequested { url(address), destination }, registry, fake.revealer());
        // The download goes where the web view proposed.
        EXPECT_EQ(destination, proposed);
    }

    void finish(const char* address, std::optional<fs::path> path, bool success, std::string error = {})
    {
        quillaberg::handle_download_event(
            DownloadFinished { url(address), std::move(path), success, std::move(error) }, registry, fake.revealer());
    }

    void SetUp() override { testing::internal::CaptureStderr(); }
    void TearDown() override { written(); }
    // Everything written to standard error during the test.
    const std::string& written()
    {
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
    request("https://quillaberg.com/files/report.pdf", "/home/u/Downloads/report.pdf");
    EXPECT_EQ(registry.size(), 1u);
    finish("https://quillaberg.com/files/report.pdf", std::nullopt, true);
    EXPECT_EQ(written(), "");
    EXPECT_EQ(fake.revealed, std::vector<fs::path> { "/home/u/Downloads/report.pdf" });
    EXPECT_EQ(registry.size(), 0u);
}

TEST_F(Downloads, AFailedOrCancelledDownloadIsNotRevealedButReported)
{
    request("https://quillaberg.com/files/big.zip", "/home/u/Downloads/big.zip");
    finish(
        "https://quillaberg.com/files/big.zip", std::nullopt, false, "Error writing to file: No space left on device");
    request("https://quillaberg.com/files/other.zip", "/home/u/Downloads/other.zip");
    finish("https://quillaberg.com/files/other.zip", fs::path("/home/u/Downloads/other.zip"), false,
        "User cancelled the download");
    // A finish of a download that was never requested is reported the same way.
    finish("https://quillaberg.com/never-requested", std::nullopt, false, "Error opening file: File name too long");
    EXPECT_EQ(written(),
        "파일을 받지 못했다: Error writing to file: No space left on device\n"
        "파일을 받지 못했다: User cancelled the download\n"
        "파일을 받지 못했다: Error opening file: File name too long\n");
    EXPECT_TRUE(fake.revealed.empty());
    EXPECT_EQ(registry.size(), 0u);
}

TEST_F(Downloads, TheFinishReportsPathWinsOverTheRememberedOne)
{
    request("https://quillaberg.com/a.txt", "/home/u/Downloads/a.txt");
    finish("https://quillaberg.com/a.txt", fs::path("/home/u/Downloads/a (1).txt"), true);
    EXPECT_EQ(written(), "");
    EXPECT_EQ(fake.revealed, std::vector<fs::path> { "/home/u/Downloads/a (1).txt" });
    EXPECT_EQ(registry.size(), 0u);
}

TEST_F(Downloads, TwoDownloadsOfOneAddressShareOneEntry)
{
    const char* address = "https://quillaberg.com/export.csv";
    request(address, "/home/u/Downloads/export.csv");
    request(address, "/home/u/Downloads/export (1).csv");
    EXPECT_EQ(registry.size(), 1u);

    // The first finish reveals the second destination and removes the entry.
    finish(address, std::nullopt, true);
    EXPECT_EQ(fake.revealed, std::vector<fs::path> { "/home/u/Downloads/export (1).csv" });
    EXPECT_EQ(registry.size(), 0u);

    // The second has nothing left to reveal, unless its report names a path.
    finish(address, std::nullopt, true);
    EXPECT_EQ(fake.revealed.size(), 1u);
    finish(address, fs::path("/home/u/Downloads/export.csv"), true);
    EXPECT_EQ(
        fake.revealed, (std::vector<fs::path> { "/home/u/Downloads/export (1).csv", "/home/u/Downloads/export.csv" }));
    EXPECT_EQ(written(), "");
}

TEST_F(Downloads, AFinishWithoutEntryOrPathDoesNothing)
{
    finish("https://quillaberg.com/never-requested", std::nullopt, true);
    EXPECT_EQ(written(), "");
    EXPECT_TRUE(fake.revealed.empty());
}

TEST_F(Downloads, AFinishWithoutEntryButWithAPathIsRevealed)
{
    finish("https://quillaberg.com/never-requested", fs::path("/tmp/x.bin"), true);
    EXPECT_EQ(written(), "");
    EXPECT_EQ(fake.revealed, std::vector<fs::path> { "/tmp/x.bin" });
}

TEST_F(Downloads, AddressesAreKeyedByTheirFullText)
{
    request("https://quillaberg.com/f?v=1", "/d/one");
    request("https://quillaberg.com/f?v=2", "/d/two");
    request("https://quillaberg.com/f?v=1#part", "/d/three");
    EXPECT_EQ(registry.size(), 3u);
    finish("https://quillaberg.com/f?v=2", std::nullopt, true);
    finish("https://quillaberg.com/f?v=1", std::nullopt, true);
    EXPECT_EQ(fake.revealed, (std::vector<fs::path> { "/d/two", "/d/one" }));
    EXPECT_EQ(registry.size(), 1u);
    EXPECT_EQ(written(), "");
}

TEST_F(Downloads, PageMadeAddressesAreHandledLikeAnyOther)
{
    request("blob:https://quillaberg.com/5b1c6f1e-0000-4000-8000-000000000000", "/d/blob.png");
    request("data:text/plain;base64,aGk=", "/d/data.txt");
    finish("blob:https://quillaberg.com/5b1c6f1e-0000-4000-8000-000000000000", std::nullopt, true);
    finish("data:text/plain;base64,aGk=", std::nullopt, true);
    EXPECT_EQ(fake.revealed, (std::vector<fs::path> { "/d/blob.png", "/d/data.txt" }));
    EXPECT_EQ(written(), "");
}

TEST_F(Downloads, ARevealThatCannotStartWritesTheCategory)
{
    fake.start_failure = platform::IoErrorKind::NotFound;
    request("https://quillaberg.com/a.txt", "/home/u/Downloads/a.txt");
    finish("https://quillaberg.com/a.txt", std::nullopt, true);
    fake.start_failure = platform::IoErrorKind::PermissionDenied;
    finish("https://quillaberg.com/b.txt", fs::path("/home/u/Downloads/b.txt"), true);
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
    EXPECT_TRUE(quillaberg::on_main_download(window, DownloadRequested { address, destination }));
    EXPECT_EQ(destination, fs::path("/home/u/Downloads/shared.txt"));
    EXPECT_EQ(shared.size(), before + 1);

    // A failed finish clears the entry, reveals nothing and says why.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(quillaberg::on_main_download(window, DownloadFinished { address, std::nullopt, false, "gone" }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "파일을 받지 못했다: gone\n");
    EXPECT_EQ(shared.size(), before);
}

} // namespace
