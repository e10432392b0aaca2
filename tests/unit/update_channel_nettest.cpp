// The update channel and the archive download against a real HTTPS server on
// this machine. The test runs itself in a private network and mount
// namespace, where a throwaway certificate authority is mounted over the
// system's trust store; nothing outside the namespace changes.
#include "platform/linux/update/install.h"
#include "platform/update/http.h"
#include "platform/update/texts.h"
#include "platform/update/updater.h"
#include "src/update/install.h"
#include "src/update/update_checks.h"
#include "src/update/update_services.h"
#include "src/update/update_state.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "update_test_support.h"

using namespace platform::update;
using namespace update_test;
using nlohmann::json;

namespace {

fs::path g_ca_dir;

constexpr int trusted_port = 8444;
constexpr int self_signed_port = 8445;
constexpr int plain_port = 8080;

// tests/support/https_server.py on the three ports, answering from a routes
// file the test rewrites.
class FixtureServer {
public:
    explicit FixtureServer(const fs::path& dir)
        : m_routes(dir / "routes.json")
        , m_log(dir / "requests.log")
    {
        set_routes(json::object());
        write_text(m_log, "");
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            throw std::runtime_error("pipe failed");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            std::string script = (support_dir / "https_server.py").string();
            std::string cert = (g_ca_dir / "server.crt").string(), key = (g_ca_dir / "server.key").string();
            std::string self_cert = (g_ca_dir / "selfsigned.crt").string();
            std::string self_key = (g_ca_dir / "selfsigned.key").string();
            std::string trusted = std::to_string(trusted_port), self_signed = std::to_string(self_signed_port);
            std::string plain = std::to_string(plain_port);
            std::string routes = m_routes.string(), log = m_log.string();
            ::execl("/usr/bin/python3", "python3", script.c_str(), "--host", "0.0.0.0", "--routes", routes.c_str(),
                "--log", log.c_str(), "--https", trusted.c_str(), cert.c_str(), key.c_str(), "--https",
                self_signed.c_str(), self_cert.c_str(), self_key.c_str(), "--http", plain.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_stdin = in[1];
        // The whole line, so that the server never writes into a closed pipe.
        m_stdout = out[0];
        char ready[7] = {};
        size_t got = 0;
        while (got < 6) {
            ssize_t n = ::read(m_stdout, ready + got, 6 - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        if (std::string(ready) != "ready\n")
            throw std::runtime_error("the fixture server did not start");
    }
    ~FixtureServer()
    {
        ::close(m_stdin);
        ::close(m_stdout);
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }

    void set_routes(const json& routes) { write_text(m_routes, routes.dump()); }

    std::vector<json> requests() const
    {
        std::vector<json> out;
        std::istringstream lines(read_text(m_log));
        for (std::string line; std::getline(lines, line);)
            out.push_back(json::parse(line));
        return out;
    }

private:
    fs::path m_routes;
    fs::path m_log;
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
};

std::string trusted(const std::string& path)
{
    return "https://localhost:" + std::to_string(trusted_port) + path;
}

json answer(int status, const std::string& body = "", const std::string& type = "application/json")
{
    return { { "status", status }, { "body", body }, { "headers", { { "Content-Type", type } } } };
}

json manifest(const std::string& version, const json& platforms = nullptr)
{
    json out = { { "version", version }, { "notes", "notes" }, { "pub_date", "2026-05-01T12:00:00Z" } };
    out["platforms"] = platforms.is_null()
        ? json { { "linux-x86_64", { { "url", trusted("/app.tar.gz") }, { "signature", "c2ln" } } } }
        : platforms;
    return out;
}

class Channel : public ::testing::Test {
protected:
    Channel()
        : server(dir.path())
    {
    }

    platform::Result<std::optional<platform::FoundUpdate>> check(
        std::vector<std::string> endpoints, std::string version = "1.4.0", bool allow_downgrades = false)
    {
        UpdaterSettings settings;
        settings.endpoints = std::move(endpoints);
        settings.pubkey = pubkey.empty() ? "k" : pubkey;
        settings.require_signed_version = true;
        settings.allow_downgrades = allow_downgrades;
        auto checker = Checker::build(settings, app(version));
        if (!checker)
            return platform::make_error(checker.error());
        return checker->check();
    }

    RunningApp app(std::string version = "1.4.0")
    {
        return RunningApp { std::move(version), "linux", "x86_64", "app", bundle, "test-updater/2.0", std::nullopt, {},
            { "com.example.quill", "quill" } };
    }

    TempDir dir;
    FixtureServer server;
    std::string pubkey;
    std::optional<fs::path> bundle;
};

TEST_F(Channel, DecidesByTheAnswer)
{
    struct Case {
        const char* what;
        json answer;
        const char* running;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        { "204", answer(204), "1.4.0", std::nullopt },
        { "equal version", answer(200, manifest("1.4.0").dump()), "1.4.0", std::nullopt },
        { "older version", answer(200, manifest("1.3.9").dump()), "1.4.0", std::nullopt },
        { "newer version", answer(200, manifest("1.5.0").dump()), "1.4.0", "1.5.0" },
        { "build metadata only", answer(200, manifest("1.4.0+2").dump()), "1.4.0", "1.4.0+2" },
        { "higher build metadata", answer(200, manifest("1.4.0+2").dump()), "1.4.0+1", "1.4.0+2" },
        { "lower build metadata", answer(200, manifest("1.4.0+1").dump()), "1.4.0+2", std::nullopt },
        { "older version, no platform", answer(200, manifest("1.3.0", json::object()).dump()), "1.4.0", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.set_routes({ { "/channels/stable.json", c.answer } });
        auto result = check({ trusted("/channels/stable.json") }, c.running);
        ASSERT_TRUE(result) << result.error();
        ASSERT_EQ(result->has_value(), c.found.has_value());
        if (c.found) {
            EXPECT_EQ((*result)->version, *c.found);
            EXPECT_EQ((*result)->url, trusted("/app.tar.gz"));
            EXPECT_EQ((*result)->signature, "c2ln");
        }
    }
}

TEST_F(Channel, SendsOnlyAcceptAndUserAgent)
{
    server.set_routes({ { "/channels/linux/x86_64/1.4.0%2B7", answer(204) } });
    auto result = check({ trusted("/channels/{{target}}/{{arch}}/{{current_version}}") }, "1.4.0+7");
    ASSERT_TRUE(result) << result.error();
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], "/channels/linux/x86_64/1.4.0%2B7");
    std::map<std::string, std::string> headers;
    for (const auto& pair : requests[0]["headers"])
        headers[pair[0]] = pair[1];
    EXPECT_EQ(headers,
        (std::map<std::string, std::string> {
            { "Host", "localhost:8444" }, { "User-Agent", "test-updater/2.0" }, { "Accept", "application/json" } }));
}

TEST_F(Channel, PicksThePlatformEntry)
{
    json platforms = { { "linux-x86_64-app", { { "url", trusted("/full.tar.gz") }, { "signature", "full" } } },
        { "linux-x86_64", { { "url", trusted("/short.tar.gz") }, { "signature", "short" } } } };
    server.set_routes({ { "/m.json", answer(200, manifest("2.0.0", platforms).dump()) } });
    auto full = check({ trusted("/m.json") });
    ASSERT_TRUE(full && *full) << (full ? "" : full.error());
    EXPECT_EQ((*full)->signature, "full");

    server.set_routes(
        { { "/m.json", answer(200, manifest("2.0.0", { { "darwin-aarch64", platforms["linux-x86_64"] } }).dump()) } });
    auto missing = check({ trusted("/m.json") });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
        "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in the response "
        "`platforms` object");
}

TEST_F(Channel, WalksTheEndpointsByTheAnswerRules)
{
    const std::string valid = manifest("1.5.0").dump();
    const std::string invalid = json { { "version", "1.5.0" } }.dump(); // no url, no platforms
    struct Case {
        const char* what;
        json routes;
        std::vector<std::string> endpoints;
        std::optional<std::string> error; // else an update is found
    };
    const Case cases[] = {
        { "500 then nothing", { { "/a", answer(500, "oops") } }, { trusted("/a") },
            std::string(text::no_valid_release) },
        { "500 then a manifest", { { "/a", answer(500) }, { "/b", answer(200, valid) } },
            { trusted("/a"), trusted("/b") }, std::nullopt },
        { "invalid manifest remembered", { { "/a", answer(200, invalid) } }, { trusted("/a"), trusted("/missing") },
            std::string(text::url_not_set) },
        { "invalid manifest, then a valid one", { { "/a", answer(200, invalid) }, { "/b", answer(200, valid) } },
            { trusted("/a"), trusted("/b") }, std::nullopt },
        { "not JSON ends the check", { { "/a", answer(200, "<html>") }, { "/b", answer(200, valid) } },
            { trusted("/a"), trusted("/b") }, "error decoding response body" },
        { "204 ends the check", { { "/a", answer(204) }, { "/b", answer(200, valid) } },
            { trusted("/a"), trusted("/b") }, "" },
        { "unreachable, then a manifest", { { "/b", answer(200, valid) } }, { "https://127.0.0.1:1/a", trusted("/b") },
            std::nullopt },
        { "too large a manifest", { { "/a", answer(200, std::string(max_manifest_size + 1, ' ')) } }, { trusted("/a") },
            "larger than the allowed" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.set_routes(c.routes);
        auto result = check(c.endpoints);
        if (!c.error) {
            ASSERT_TRUE(result) << result.error();
            ASSERT_TRUE(result->has_value());
            EXPECT_EQ((*result)->version, "1.5.0");
        } else if (c.error->empty()) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_FALSE(result->has_value());
        } else {
            ASSERT_FALSE(result);
            EXPECT_NE(result.error().find(*c.error), std::string::npos) << result.error();
        }
    }
}

TEST_F(Channel, TransferErrorsKeepTheirOwnText)
{
    server.set_routes({ { "/a", answer(200, manifest("1.5.0").dump()) },
        { "/to-http", { { "redirect", "http://localhost:" + std::to_string(plain_port) + "/a" } } },
        { "/to-https", { { "redirect", trusted("/a") } } }, { "/loop", { { "redirect", trusted("/loop") } } } });
    struct Case {
        const char* what;
        std::string endpoint;
        std::string part;
    };
    const Case cases[] = {
        { "unreachable", "https://127.0.0.1:1/a", "" },
        { "self-signed", "https://localhost:" + std::to_string(self_signed_port) + "/a", "certificate" },
        { "wrong host name", "https://127.0.0.2:" + std::to_string(trusted_port) + "/a", "" },
        { "redirect to http", trusted("/to-http"), "http" },
        { "redirect loop", trusted("/loop"), "redirect" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = check({ c.endpoint });
        ASSERT_FALSE(result);
        EXPECT_FALSE(result.error().empty());
        EXPECT_NE(result.error(), text::no_valid_release);
        EXPECT_NE(result.error().find(c.part), std::string::npos) << result.error();
    }
    for (const auto& request : server.requests())
        EXPECT_NE(request["port"], plain_port) << "the redirect's http target was requested";

    auto redirected = check({ trusted("/to-https") });
    ASSERT_TRUE(redirected && *redirected) << (redirected ? "" : redirected.error());
}

TEST_F(Channel, DownloadsTheArchiveOrNamesTheStatus)
{
    write_text(dir / "archive.bin", std::string("\x1f\x8b\0binary", 9));
    server.set_routes({ { "/app.tar.gz", { { "body_file", (dir / "archive.bin").string() } } },
        { "/gone.tar.gz", answer(410) }, { "/error.tar.gz", answer(503) } });
    UpdaterSettings settings { { trusted("/m.json") }, "k" };
    auto checker = Checker::build(settings, app());
    ASSERT_TRUE(checker);

    auto bytes = download(*checker, { "1.5.0", trusted("/app.tar.gz"), "s" });
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, read_bytes(dir / "archive.bin"));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    std::map<std::string, std::string> headers;
    for (const auto& pair : requests[0]["headers"])
        headers[pair[0]] = pair[1];
    EXPECT_EQ(headers["Accept"], "application/octet-stream");
    EXPECT_EQ(headers.size(), 3u);

    struct Case {
        std::string url;
        std::string error;
    };
    const Case cases[] = {
        { trusted("/missing.tar.gz"), "Download request failed with status: 404 Not Found" },
        { trusted("/gone.tar.gz"), "Download request failed with status: 410 Gone" },
        { trusted("/error.tar.gz"), "Download request failed with status: 503 Service Unavailable" },
        { "http://localhost:8080/app.tar.gz",
            "the update's download address must use `https`: http://localhost:8080/app.tar.gz" },
    };
    for (const auto& c : cases) {
        auto failed = download(*checker, { "1.5.0", c.url, "s" });
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), c.error);
    }
}

TEST_F(Channel, AbortsATransferThatStalls)
{
    server.set_routes({ { "/slow", { { "body", std::string(1000, 'x') }, { "stall", 30 } } } });
    HttpRequest request;
    request.url = trusted("/slow");
    request.accept = "application/json";
    request.user_agent = "test-updater/2.0";
    request.max_body = max_manifest_size;
    request.stall_limit = std::chrono::seconds(2);
    auto response = http_get(request);
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().find("too slow"), std::string::npos) << response.error();
}

std::map<std::string, std::string> headers_of(const json& request)
{
    std::map<std::string, std::string> headers;
    for (const auto& pair : request["headers"])
        headers[pair[0]] = pair[1];
    return headers;
}

// A server that sends a few bytes a second never keeps a transfer past its
// deadline: the manifest's time limit, or the archive's mean rate.
TEST_F(Channel, EndsATransferThatPassesItsDeadline)
{
    const std::string body = manifest("1.5.0").dump();
    server.set_routes({
        { "/m.json", { { "body", body }, { "drip", { 2, 0.5 } } } },
        { "/sized.tar.gz", { { "body", std::string(1 << 20, 'x') }, { "drip", { 4, 0.25 } } } },
        { "/unsized.tar.gz", { { "body", std::string(2000, 'x') }, { "drip", { 4, 0.25 } }, { "no_length", true } } },
        { "/fast.tar.gz", { { "body", std::string(2000, 'x') }, { "no_length", true } } },
    });
    RunningApp running = app();
    running.limits.manifest_time = std::chrono::seconds(5);
    running.limits.archive_min_rate = 1000;
    running.limits.archive_grace = std::chrono::seconds(1);
    running.limits.archive_window = std::chrono::seconds(1);
    auto checker = Checker::build({ { trusted("/m.json") }, "k" }, running);
    ASSERT_TRUE(checker);

    auto checked = checker->check();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "the transfer did not finish within its time limit of 5 s");

    // 4 bytes a quarter second against 1000 bytes a second after a grace
    // of 1 s, whatever length was announced.
    for (const char* path : { "/sized.tar.gz", "/unsized.tar.gz" }) {
        SCOPED_TRACE(path);
        auto slow = download(*checker, { "1.5.0", trusted(path), "s" });
        ASSERT_FALSE(slow);
        EXPECT_EQ(slow.error(), "the transfer was slower than 1000 bytes a second over 1 s, after its first 1 s");
    }

    // A body that comes at once passes the deadlines this build sets.
    auto unhurried = Checker::build({ { trusted("/m.json") }, "k" }, app());
    ASSERT_TRUE(unhurried);
    auto fast = download(*unhurried, { "1.5.0", trusted("/fast.tar.gz"), "s" });
    ASSERT_TRUE(fast) << fast.error();
    EXPECT_EQ(fast->size(), 2000u);
}

TEST_F(Channel, NeverSendsCredentialsFromAnAddress)
{
    write_text(dir / "archive.bin", "archive");
    server.set_routes({ { "/app.tar.gz", { { "body_file", (dir / "archive.bin").string() } } },
        { "/to-credentials",
            { { "redirect", "https://user:secret@localhost:" + std::to_string(trusted_port) + "/app.tar.gz" } } } });
    auto checker = Checker::build({ { trusted("/m.json") }, "k" }, app());
    ASSERT_TRUE(checker);
    const std::string port = std::to_string(trusted_port);
    for (const std::string& address : { "https://user:secret@localhost:" + port + "/app.tar.gz",
             "https://user@localhost:" + port + "/app.tar.gz", "https://:secret@localhost:" + port + "/app.tar.gz" }) {
        SCOPED_TRACE(address);
        auto refused = download(*checker, { "1.5.0", address, "s" });
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), text::credentials_in_url);
    }
    EXPECT_TRUE(server.requests().empty());

    // A redirect to such an address is refused as the first address is,
    // before anything is sent to it, and so is one for the manifest.
    const std::vector<std::string> targets = { "https://user:secret@localhost:" + port + "/app.tar.gz",
        "https://user@localhost:" + port + "/app.tar.gz", "//:secret@localhost:" + port + "/app.tar.gz" };
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        server.set_routes({ { "/app.tar.gz", { { "body_file", (dir / "archive.bin").string() } } },
            { "/m.json", answer(200, manifest("1.5.0").dump()) }, { "/to-credentials", { { "redirect", target } } },
            { "/m-to-credentials", { { "redirect", "https://user:secret@localhost:" + port + "/m.json" } } } });
        auto refused = download(*checker, { "1.5.0", trusted("/to-credentials"), "s" });
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), text::redirect_credentials);
    }
    auto checked = check({ trusted("/m-to-credentials") });
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), text::redirect_credentials);
    for (const auto& request : server.requests()) {
        EXPECT_NE(request["path"], "/app.tar.gz") << request.dump();
        EXPECT_NE(request["path"], "/m.json") << request.dump();
        EXPECT_FALSE(headers_of(request).contains("Authorization")) << request.dump();
    }
}

// Early bytes never pay for a slow end: the rate is asked of every window
// after the grace, and the whole transfer is bounded by its size at that
// rate.
TEST_F(Channel, AsksTheRateOfEveryWindowAndBoundsTheWholeTransfer)
{
    // 30000 bytes at once, then 16 bytes a second for ten seconds: far above
    // 1000 bytes a second on average, far below it in every later second.
    std::string burst_then_drip(30160, 'x');
    // 2000 bytes at 200 bytes a second: every window of the test is fine,
    // but the whole takes ten seconds where 1 s + 2000 bytes at 1000 bytes
    // a second allow three.
    server.set_routes({
        { "/burst.tar.gz", { { "body", burst_then_drip }, { "burst", 30000 }, { "drip", { 4, 0.25 } } } },
        { "/steady.tar.gz", { { "body", std::string(2000, 'x') }, { "drip", { 50, 0.25 } } } },
        { "/steady-unsized.tar.gz",
            { { "body", std::string(2000, 'x') }, { "drip", { 50, 0.25 } }, { "no_length", true } } },
        { "/redirect", { { "redirect", trusted("/burst.tar.gz") } } },
    });
    RunningApp running = app();
    running.limits.archive_min_rate = 1000;
    running.limits.archive_grace = std::chrono::seconds(1);
    running.limits.archive_window = std::chrono::seconds(1);
    auto checker = Checker::build({ { trusted("/m.json") }, "k" }, running);
    ASSERT_TRUE(checker);
    for (const char* path : { "/burst.tar.gz", "/redirect" }) {
        SCOPED_TRACE(path);
        auto slow = download(*checker, { "1.5.0", trusted(path), "s" });
        ASSERT_FALSE(slow);
        EXPECT_EQ(slow.error(), "the transfer was slower than 1000 bytes a second over 1 s, after its first 1 s");
    }

    // A window longer than the test: only the bound by size can end it.
    running.limits.archive_window = std::chrono::seconds(600);
    auto patient = Checker::build({ { trusted("/m.json") }, "k" }, running);
    ASSERT_TRUE(patient);
    auto bounded = download(*patient, { "1.5.0", trusted("/steady.tar.gz"), "s" });
    ASSERT_FALSE(bounded);
    EXPECT_EQ(bounded.error(), "the transfer did not finish within its time limit of 3 s");

    // Without an announced length, the largest body allowed sets the bound.
    HttpRequest request;
    request.url = trusted("/steady-unsized.tar.gz");
    request.accept = "application/octet-stream";
    request.user_agent = "test-updater/2.0";
    request.max_body = 2000;
    request.min_rate = 1000;
    request.rate_grace = std::chrono::seconds(1);
    request.rate_window = std::chrono::seconds(600);
    auto unsized = http_get(request);
    ASSERT_FALSE(unsized);
    EXPECT_EQ(unsized.error(), "the transfer did not finish within its time limit of 3 s");

    // A server that keeps the rate passes.
    server.set_routes({ { "/steady.tar.gz", { { "body", std::string(2000, 'x') }, { "drip", { 500, 0.25 } } } } });
    auto fine = download(*checker, { "1.5.0", trusted("/steady.tar.gz"), "s" });
    ASSERT_TRUE(fine) << fine.error();
    EXPECT_EQ(fine->size(), 2000u);
}

// A server that accepts the connection and never answers the TLS handshake
// fails on the connection bound, with a text about the connection.
TEST_F(Channel, NamesAStalledHandshakeAsAConnectionFailure)
{
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // The kernel completes the TCP handshake; nobody ever accepts or reads.
    const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/app.tar.gz";

    RunningApp running = app();
    running.limits.connect = std::chrono::seconds(3);
    running.limits.manifest_time = std::chrono::seconds(1);
    running.limits.archive_min_rate = 1000;
    running.limits.archive_grace = std::chrono::seconds(1);
    running.limits.archive_window = std::chrono::seconds(1);
    auto checker = Checker::build({ { url }, "k" }, running);
    ASSERT_TRUE(checker);
    auto stalled = download(*checker, { "1.5.0", url, "s" });
    ::close(listener);
    ASSERT_FALSE(stalled);
    EXPECT_NE(stalled.error().find("onnect"), std::string::npos) << stalled.error();
    EXPECT_EQ(stalled.error().find("slower"), std::string::npos) << stalled.error();
    EXPECT_EQ(stalled.error().find("time limit"), std::string::npos) << stalled.error();
}

// Checks and installs driven by the real facility against a server that
// drips: each ends with the deadline's text, leaves "checking" or
// "installing", and frees the way for the next check.
TEST_F(Channel, ADrippingServerHoldsNeitherTheCheckNorTheInstall)
{
    server.set_routes({ { "/m.json", { { "body", manifest("1.5.0").dump() }, { "drip", { 2, 0.5 } } } } });
    RunningApp running = app();
    running.limits.manifest_time = std::chrono::seconds(5);
    running.limits.archive_min_rate = 1000;
    running.limits.archive_grace = std::chrono::seconds(1);
    running.limits.archive_window = std::chrono::seconds(1);
    auto built = Checker::build({ { trusted("/m.json") }, "k" }, running);
    ASSERT_TRUE(built);
    auto checker = std::make_shared<const Checker>(std::move(built).value());

    platform::Runtime runtime(platform::Runtime::Options { 2, 8, std::chrono::milliseconds(200) });
    quillaberg::UpdateState state(runtime);
    state.with_status([](quillaberg::UpdateStatus& status) { status = quillaberg::UpdateStatus::idle(); });
    auto services = std::make_shared<quillaberg::UpdateServices>();
    services->check = [checker] { return checker->check(); };
    services->download = [checker](const platform::FoundUpdate& found) { return download(*checker, found); };
    services->verify
        = [](const platform::FoundUpdate&, const std::vector<uint8_t>&) -> platform::Result<void> { return {}; };
    services->install = [](const std::vector<uint8_t>&) -> platform::Result<quillaberg::InstalledBundle> {
        return platform::make_error("no install here");
    };
    services->restart = [](platform::RestartSettled settled) { settled(platform::make_error("no restart here")); };
    services->exit = [] {};
    services->run_on_main = [](const std::function<void()>& run) { run(); };
    services->show_dialog = [](platform::MessageDialog, platform::MessageAnswer) {};
    quillaberg::Updater updater { &state, services, "1.4.0", &runtime };

    auto check = [&] {
        auto result = std::make_shared<std::promise<quillaberg::UpdateStatus>>();
        auto future = result->get_future();
        quillaberg::check_for_update(updater, quillaberg::CheckMode::Silent,
            [result](quillaberg::UpdateStatus status) { result->set_value(std::move(status)); });
        EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return future.get();
    };
    testing::internal::CaptureStderr();
    EXPECT_EQ(check(), quillaberg::UpdateStatus::failed("the transfer did not finish within its time limit of 5 s"));

    // The check lock is free again: the next check runs and finds the update.
    server.set_routes({ { "/m.json", answer(200, manifest("1.5.0").dump()) },
        { "/app.tar.gz", { { "body", std::string(2000, 'x') }, { "drip", { 4, 0.25 } } } } });
    EXPECT_EQ(check(), quillaberg::UpdateStatus::available("1.5.0"));

    auto installed = std::make_shared<std::promise<platform::Result<void>>>();
    auto future = installed->get_future();
    quillaberg::install_update(
        updater, [installed](platform::Result<void> done) { installed->set_value(std::move(done)); });
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto done = future.get();
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "the transfer was slower than 1000 bytes a second over 1 s, after its first 1 s");
    EXPECT_EQ(quillaberg::read_update_status(state), quillaberg::UpdateStatus::failed(done.error()));
}

// The whole install road: check, download, verify, install, with archives
// and signatures made by the real tools.
class Road : public Channel {
protected:
    void SetUp() override
    {
        key = make_minisign_key(dir.path(), "release");
        pubkey = key.pubkey_base64();
        fs::create_directories(dir / "apps" / "Quill.app" / "Contents");
        write_text(dir / "apps" / "Quill.app" / "Contents" / "version", "1.4.0");
        bundle = dir / "apps" / "Quill.app";
        archive = dir / "app.tar.gz";
        make_tar(archive,
            json::array({ json { { "type", "file" }, { "path", "Quill.app/Contents/version" }, { "content", "1.5.0" } },
                json { { "type", "file" }, { "path", "Quill.app/Contents/Info.plist" },
                    { "content", info_plist("com.example.quill") } },
                json { { "type", "file" }, { "path", "Quill.app/Contents/MacOS/quill" }, { "content", "program" },
                    { "mode", 0755 } } }));
    }

    // Publishes a manifest for 1.5.0 with the given signature, runs the
    // road and answers its first error.
    platform::Result<void> run_road(const std::string& signature, const fs::path& served)
    {
        json platforms = { { "linux-x86_64", { { "url", trusted("/app.tar.gz") }, { "signature", signature } } } };
        server.set_routes({ { "/m.json", answer(200, manifest("1.5.0", platforms).dump()) },
            { "/app.tar.gz", { { "body_file", served.string() } } } });
        UpdaterSettings settings { { trusted("/m.json") }, pubkey, true };
        auto checker = Checker::build(settings, app());
        if (!checker)
            return platform::make_error(checker.error());
        auto found = checker->check();
        if (!found || !*found)
            return platform::make_error(found ? "no update" : found.error());
        auto bytes = download(*checker, **found);
        if (!bytes)
            return platform::make_error(bytes.error());
        if (auto verified = verify(*checker, **found, *bytes); !verified)
            return verified;
        auto installed = install(*checker, *bytes);
        if (!installed)
            return platform::make_error(installed.error());
        return {};
    }

    std::string installed_version() { return read_text(*bundle / "Contents" / "version"); }

    MinisignKey key;
    fs::path archive;
};

TEST_F(Road, InstallsASignedArchiveOfEitherAlgorithm)
{
    for (auto kind : { SignatureKind::Legacy, SignatureKind::Prehashed }) {
        write_text(*bundle / "Contents" / "version", "1.4.0");
        auto done = run_road(minisign_sign(key, archive, "timestamp:1\tfile:app.tar.gz\tversion:1.5.0", kind), archive);
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(installed_version(), "1.5.0");
        EXPECT_EQ(names_in(dir / "apps"), std::vector<std::string> { "Quill.app" });
    }
}

// A signed release may still carry modes that let other users change the
// installed program or run it with another user's rights: the user's road
// installs it with none of them, as the administrator's road does.
TEST_F(Road, InstallsASignedArchiveWithoutWriteForOthersOrSetIdBits)
{
    auto entry = [](const char* type, const std::string& path, int mode, const std::string& content = "") {
        json out { { "type", type }, { "path", "Quill.app/" + path }, { "mode", mode } };
        if (std::string_view(type) == "file")
            out["content"] = content;
        return out;
    };
    make_tar(archive,
        json::array({ entry("dir", "", 0777),
            entry("file", "Contents/Info.plist", 0666, info_plist("com.example.quill")),
            entry("dir", "Contents/MacOS", 0777), entry("file", "Contents/MacOS/quill", 0777, "program"),
            entry("file", "Contents/MacOS/tool", 06755, "tool"), entry("file", "Contents/version", 0644, "1.5.0") }));
    auto done = run_road(minisign_sign(key, archive, "timestamp:1\tfile:app.tar.gz\tversion:1.5.0"), archive);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(installed_version(), "1.5.0");
    auto mode_of = [&](const std::string& path) {
        struct stat st { };
        ::lstat((*bundle / path).c_str(), &st);
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode_of(""), 0755u);
    EXPECT_EQ(mode_of("Contents/Info.plist"), 0644u);
    EXPECT_EQ(mode_of("Contents/MacOS"), 0755u);
    EXPECT_EQ(mode_of("Contents/MacOS/quill"), 0755u);
    EXPECT_EQ(mode_of("Contents/MacOS/tool"), 0755u);
}

TEST_F(Road, RefusesEveryBadSignatureWithItsText)
{
    MinisignKey other = make_minisign_key(dir.path(), "other");
    fs::path tampered = dir / "tampered.tar.gz";
    make_tar(tampered,
        json::array({ json { { "type", "file" }, { "path", "Quill.app/Contents/version" }, { "content", "6.6.6" } } }));
    struct Case {
        const char* what;
        std::string signature;
        fs::path served;
        std::string error;
    };
    const Case cases[] = {
        { "tampered archive", minisign_sign(key, archive, "version:1.5.0"), tampered,
            std::string(text::verification_failed) },
        { "wrong key", minisign_sign(other, archive, "version:1.5.0"), archive, std::string(text::different_key) },
        { "no signed version", minisign_sign(key, archive, "timestamp:1\tfile:app.tar.gz"), archive,
            std::string(text::unsigned_version) },
        { "another signed version", minisign_sign(key, archive, "version:1.4.9"), archive,
            text::fill(text::version_mismatch, "1.4.9", "1.5.0") },
        { "not a signature", "bm90IGEgc2lnbmF0dXJl", archive, std::string(text::invalid_encoding) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto done = run_road(c.signature, c.served);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), c.error);
        EXPECT_EQ(installed_version(), "1.4.0");
        EXPECT_EQ(names_in(dir / "apps"), std::vector<std::string> { "Quill.app" });
    }
}

TEST_F(Road, RefusesATemporaryFolderOnAnotherFileSystem)
{
    // The bundle is a mount point of its own: its folder is elsewhere.
    ASSERT_EQ(::mount("tmpfs", bundle->c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    write_text(*bundle / "version", "1.4.0");
    InstallOptions options;
    auto done = install_bundle(read_bytes(archive), *bundle, options);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), text::other_mount);
    EXPECT_EQ(read_text(*bundle / "version"), "1.4.0");
    EXPECT_EQ(names_in(dir / "apps"), std::vector<std::string> { "Quill.app" });
    ::umount(bundle->c_str());
}

// Enters a private network and mount namespace (unless only listing the
// tests), brings up loopback and trusts a fresh test authority there.
int enter_private_world(char** argv)
{
    if (std::getenv("UPDATE_NETTEST_INSIDE"))
        return 0;
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return 1;
    ::setenv("UPDATE_NETTEST_INSIDE", "1", 1);
    std::vector<char*> args = { const_cast<char*>("unshare"), const_cast<char*>("--net"), const_cast<char*>("--mount"),
        const_cast<char*>("--"), self };
    for (char** arg = argv + 1; *arg; ++arg)
        args.push_back(*arg);
    args.push_back(nullptr);
    ::execvp("unshare", args.data());
    std::perror("unshare");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::string_view(argv[i]).starts_with("--gtest_list_tests");
    if (!listing) {
        if (int failed = enter_private_world(argv))
            return failed;
        if (std::system("ip link set lo up") != 0)
            return 1;
        TempDir ca;
        g_ca_dir = ca.path();
        if (std::system(
                ("sh " + quote((support_dir / "make_test_ca.sh").string()) + " " + quote(ca.path().string())).c_str())
            != 0)
            return 1;
        if (::mount((ca.path() / "ca.crt").c_str(), "/etc/ssl/certs/ca-certificates.crt", nullptr, MS_BIND, nullptr)
            != 0) {
            std::perror("mount");
            return 1;
        }
        ::testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
