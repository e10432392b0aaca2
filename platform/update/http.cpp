#include "platform/update/http.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>

#include "platform/update/texts.h"
#include "platform/url.h"

// The library is opened on the first transfer, not at start-up, so that it
// and the libraries it needs in turn (TLS, LDAP, SSH, SASL, ...) are not
// loaded and relocated before the window's page for a check that comes
// later. What the lazy load costs is made up here: the library's version is
// checked when it is opened, and every option's result is checked, so that
// an older library cannot drop a safety setting without a word. Its
// functions are called through pointers, which the header's type-checking
// macros cannot wrap (they are off in C++ anyway).
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

namespace platform::update {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The system's trust store, the one the web engine uses too; a test trusts
// its own authority by mounting over this file, never by another path.
constexpr const char* system_ca_bundle = "/etc/ssl/certs/ca-certificates.crt";

// The shared object the development package links against; its major version
// has not changed since 2006.
constexpr const char* curl_library = "libcurl.so.4";

// The oldest library that knows every option set here: the https-only rule
// (CURLOPT_PROTOCOLS_STR) came with 7.85.0.
constexpr unsigned oldest_curl = 0x075500;
constexpr const char* oldest_curl_text = "7.85.0";

// The library's functions that a transfer uses, looked up once.
struct Curl {
    decltype(&curl_version_info) version_info = nullptr;
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

template <typename Function> bool look_up(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

Result<Curl> open_curl()
{
    // Kept open for the life of the process.
    void* library = dlopen(curl_library, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = dlerror();
        return make_error(std::string("cannot load ") + curl_library + ": " + (reason ? reason : "unknown error"));
    }
    Curl curl;
    const bool found = look_up(library, "curl_version_info", curl.version_info)
        && look_up(library, "curl_global_init", curl.global_init) && look_up(library, "curl_easy_init", curl.easy_init)
        && look_up(library, "curl_easy_setopt", curl.easy_setopt)
        && look_up(library, "curl_easy_perform", curl.easy_perform)
        && look_up(library, "curl_easy_getinfo", curl.easy_getinfo)
        && look_up(library, "curl_easy_strerror", curl.easy_strerror)
        && look_up(library, "curl_easy_cleanup", curl.easy_cleanup)
        && look_up(library, "curl_slist_append", curl.slist_append)
        && look_up(library, "curl_slist_free_all", curl.slist_free_all);
    if (!found)
        return make_error(std::string(curl_library) + " lacks a function of the transfer");
    const curl_version_info_data* info = curl.version_info(CURLVERSION_NOW);
    if (!info || info->version_num < oldest_curl) {
        const char* version = info && info->version ? info->version : "unknown";
        return make_error(text::fill(text::curl_too_old, curl_library, version, oldest_curl_text));
    }
    if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return make_error(std::string("cannot initialise ") + curl_library);
    return curl;
}

// Opens the library on first use, from whichever thread comes first.
const Result<Curl>& curl_api()
{
    static const Result<Curl> api = open_curl();
    return api;
}

struct Sink {
    const Curl* api = nullptr;
    CURL* curl = nullptr;
    std::vector<uint8_t>* body = nullptr;
    size_t max_body = 0;
    bool reserved = false;
    bool too_large = false;
};

// Whole seconds, rounded up.
std::string seconds_text(milliseconds time)
{
    return std::to_string(time.count() / 1000 + (time.count() % 1000 != 0 ? 1 : 0));
}

// The transfer's bounds, checked from libcurl's progress callback, which
// runs at least once a second even while nothing arrives. The rate counts
// only once a connection is up: a server that never completes its TLS
// handshake is left to the connection bound and its own text.
class Deadlines {
public:
    Deadlines(const Curl& api, CURL* curl, const HttpRequest& request)
        : m_api(api)
        , m_curl(curl)
        , m_request(request)
        , m_start(Clock::now())
    {
    }

    // Each request of a redirect chain has a connection and a rate of its
    // own; the bound derived from the size runs from the first connection.
    void start_request()
    {
        m_request_start = Clock::now();
        m_connected.reset();
        m_samples.clear();
    }

    const std::optional<std::string>& passed() const { return m_passed; }

    // True to end the transfer.
    bool check(curl_off_t announced, curl_off_t received)
    {
        const auto now = Clock::now();
        if (m_request.time_limit && now - m_start > *m_request.time_limit)
            return pass(text::fill(text::transfer_deadline, seconds_text(*m_request.time_limit)));
        if (m_request.min_rate == 0 || !connected(received))
            return false;
        if (now - *m_first_connected > size_bound(announced))
            return pass(text::fill(text::transfer_deadline, seconds_text(size_bound(announced))));
        if (now - *m_connected <= m_request.rate_grace)
            return false;

        // The bytes of the last window at least: the oldest sample kept is
        // the newest one at or before the window's start.
        const uint64_t bytes = static_cast<uint64_t>(std::max<curl_off_t>(received, 0));
        m_samples.push_back({ now, bytes });
        while (m_samples.size() > 1 && m_samples[1].at <= now - m_request.rate_window)
            m_samples.pop_front();
        const Sample& first = m_samples.front();
        if (first.at > now - m_request.rate_window)
            return false;
        const auto span = std::chrono::duration_cast<milliseconds>(now - first.at);
        if (static_cast<long double>(bytes - first.bytes) * 1000
            < static_cast<long double>(m_request.min_rate) * static_cast<long double>(span.count()))
            return pass(text::fill(text::transfer_too_slow, std::to_string(m_request.min_rate),
                seconds_text(m_request.rate_window), seconds_text(m_request.rate_grace)));
        return false;
    }

private:
    struct Sample {
        Clock::time_point at;
        uint64_t bytes = 0;
    };

    bool pass(std::string text)
    {
        m_passed = std::move(text);
        return true;
    }

    // Whether this request's connection (TCP and TLS) is up, and since when.
    bool connected(curl_off_t received)
    {
        if (m_connected)
            return true;
        curl_off_t pretransfer = 0;
        if (m_api.easy_getinfo(m_curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) != CURLE_OK)
            pretransfer = 0;
        if (pretransfer <= 0 && received <= 0)
            return false;
        m_connected = m_request_start + std::chrono::microseconds(std::max<curl_off_t>(pretransfer, 0));
        if (!m_first_connected)
            m_first_connected = m_connected;
        return true;
    }

    // The grace and the time the announced length (else the largest body
    // allowed) takes at the floor rate. It holds even where the windows do
    // not: across the requests of a redirect chain, and for a window longer
    // than the whole transfer.
    milliseconds size_bound(curl_off_t announced) const
    {
        uint64_t size = m_request.max_body;
        if (announced > 0)
            size = std::min<uint64_t>(size, static_cast<uint64_t>(announced));
        const uint64_t at_floor = (size * 1000 + m_request.min_rate - 1) / m_request.min_rate;
        return m_request.rate_grace + milliseconds(at_floor);
    }

    const Curl& m_api;
    CURL* m_curl;
    const HttpRequest& m_request;
    Clock::time_point m_start;
    Clock::time_point m_request_start;
    std::optional<Clock::time_point> m_connected;
    std::optional<Clock::time_point> m_first_connected;
    std::deque<Sample> m_samples;
    std::optional<std::string> m_passed;
};

int check_deadlines(void* user, curl_off_t announced, curl_off_t received, curl_off_t, curl_off_t)
{
    return static_cast<Deadlines*>(user)->check(announced, received) ? 1 : 0;
}

size_t write_body(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    size_t bytes = size * count;
    if (!sink->reserved) {
        // Grow once to the announced length, so that a large archive is not
        // copied again and again while it arrives.
        sink->reserved = true;
        curl_off_t length = -1;
        if (sink->api->easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0
            && static_cast<uint64_t>(length) <= sink->max_body)
            sink->body->reserve(static_cast<size_t>(length));
    }
    if (bytes > sink->max_body - sink->body->size()) {
        sink->too_large = true;
        return 0;
    }
    sink->body->insert(sink->body->end(), data, data + bytes);
    return bytes;
}

struct CurlDeleter {
    const Curl* api;
    void operator()(CURL* curl) const { api->easy_cleanup(curl); }
};
struct ListDeleter {
    const Curl* api;
    void operator()(curl_slist* list) const { api->slist_free_all(list); }
};

// Sets options one after the other and keeps the first refusal: a transfer
// runs only with every setting in force.
class Options {
public:
    Options(const Curl& api, CURL* curl)
        : m_api(api)
        , m_curl(curl)
    {
    }

    template <typename Value> void set(CURLoption option, const char* name, Value value)
    {
        if (m_refused)
            return;
        if (CURLcode code = m_api.easy_setopt(m_curl, option, value); code != CURLE_OK)
            m_refused = text::fill(text::curl_option_refused, name, m_api.easy_strerror(code));
    }

    const std::optional<std::string>& refused() const { return m_refused; }

private:
    const Curl& m_api;
    CURL* m_curl;
    std::optional<std::string> m_refused;
};

#define SET_OPTION(options, option, value) (options).set(option, #option, value)

bool is_redirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The next address of a redirect chain, checked as the first one is.
Result<std::string> redirect_target(const char* location)
{
    auto url = Url::parse(location);
    if (!url)
        return make_error(text::fill(text::redirect_invalid, url.error()));
    if (url->scheme() != "https")
        return make_error(std::string(text::redirect_not_https));
    if (!url->username().empty() || !url->password().empty())
        return make_error(std::string(text::redirect_credentials));
    return url->href();
}

} // namespace

Result<HttpResponse> http_get(const HttpRequest& request)
{
    const Result<Curl>& loaded = curl_api();
    if (!loaded)
        return make_error(loaded.error());
    const Curl& api = *loaded;
    std::unique_ptr<CURL, CurlDeleter> curl(api.easy_init(), CurlDeleter { &api });
    if (!curl)
        return make_error(std::string(text::transfer_not_started));

    std::unique_ptr<curl_slist, ListDeleter> headers(nullptr, ListDeleter { &api });
    std::string accept = "Accept: " + request.accept;
    headers.reset(api.slist_append(nullptr, accept.c_str()));
    if (!headers)
        return make_error(std::string(text::transfer_not_started));

    HttpResponse response;
    CURL* c = curl.get();
    Sink sink { &api, c, &response.body, request.max_body };
    Deadlines deadlines(api, c, request);
    char error_buffer[CURL_ERROR_SIZE] = {};

    Options options(api, c);
    SET_OPTION(options, CURLOPT_ERRORBUFFER, error_buffer);
    SET_OPTION(options, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are followed below, one request each, so that every address
    // is checked before anything is sent to it.
    SET_OPTION(options, CURLOPT_FOLLOWLOCATION, 0L);
    SET_OPTION(options, CURLOPT_SSL_VERIFYPEER, 1L);
    SET_OPTION(options, CURLOPT_SSL_VERIFYHOST, 2L);
    SET_OPTION(options, CURLOPT_CAINFO, system_ca_bundle);
    SET_OPTION(options, CURLOPT_PROXY, "");
    // No authentication of any kind.
    SET_OPTION(options, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_NONE));
    SET_OPTION(options, CURLOPT_NOSIGNAL, 1L);
    SET_OPTION(options, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connect_limit.count()));
    // Less than one byte a second for this long ends the transfer.
    SET_OPTION(options, CURLOPT_LOW_SPEED_LIMIT, 1L);
    SET_OPTION(options, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit.count()));
    SET_OPTION(options, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
    SET_OPTION(options, CURLOPT_HTTPHEADER, headers.get());
    SET_OPTION(options, CURLOPT_USERAGENT, request.user_agent.c_str());
    SET_OPTION(options, CURLOPT_WRITEFUNCTION, write_body);
    SET_OPTION(options, CURLOPT_WRITEDATA, &sink);
    SET_OPTION(options, CURLOPT_XFERINFOFUNCTION, check_deadlines);
    SET_OPTION(options, CURLOPT_XFERINFODATA, &deadlines);
    SET_OPTION(options, CURLOPT_NOPROGRESS, 0L);
    if (options.refused())
        return make_error(*options.refused());

    std::string url = request.url;
    for (long redirects = 0;; ++redirects) {
        SET_OPTION(options, CURLOPT_URL, url.c_str());
        if (options.refused())
            return make_error(*options.refused());
        response.body.clear();
        sink.reserved = false;
        error_buffer[0] = '\0';
        deadlines.start_request();

        CURLcode code = api.easy_perform(c);
        if (deadlines.passed())
            return make_error(*deadlines.passed());
        if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED)
            return make_error("the response is larger than the allowed " + std::to_string(request.max_body) + " bytes");
        if (code != CURLE_OK) {
            std::string message = error_buffer[0] ? std::string(error_buffer) : std::string(api.easy_strerror(code));
            if (message.empty())
                message = "the transfer failed";
            return make_error(message);
        }
        if (api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status) != CURLE_OK)
            return make_error("the transfer named no status");

        char* location = nullptr;
        if (!is_redirect(response.status) || api.easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) != CURLE_OK
            || !location)
            return response;
        if (redirects == max_redirects)
            return make_error(text::fill(text::too_many_redirects, std::to_string(max_redirects)));
        auto next = redirect_target(location);
        if (!next)
            return make_error(next.error());
        url = std::move(next).value();
    }
}

#undef SET_OPTION

std::string status_text(long status)
{
    struct Phrase {
        long status;
        const char* text;
    };
    static constexpr Phrase phrases[] = {
        { 100, "Continue" },
        { 101, "Switching Protocols" },
        { 102, "Processing" },
        { 103, "Early Hints" },
        { 200, "OK" },
        { 201, "Created" },
        { 202, "Accepted" },
        { 203, "Non Authoritative Information" },
        { 204, "No Content" },
        { 205, "Reset Content" },
        { 206, "Partial Content" },
        { 207, "Multi-Status" },
        { 208, "Already Reported" },
        { 226, "IM Used" },
        { 300, "Multiple Choices" },
        { 301, "Moved Permanently" },
        { 302, "Found" },
        { 303, "See Other" },
        { 304, "Not Modified" },
        { 305, "Use Proxy" },
        { 307, "Temporary Redirect" },
        { 308, "Permanent Redirect" },
        { 400, "Bad Request" },
        { 401, "Unauthorized" },
        { 402, "Payment Required" },
        { 403, "Forbidden" },
        { 404, "Not Found" },
        { 405, "Method Not Allowed" },
        { 406, "Not Acceptable" },
        { 407, "Proxy Authentication Required" },
        { 408, "Request Timeout" },
        { 409, "Conflict" },
        { 410, "Gone" },
        { 411, "Length Required" },
        { 412, "Precondition Failed" },
        { 413, "Payload Too Large" },
        { 414, "URI Too Long" },
        { 415, "Unsupported Media Type" },
        { 416, "Range Not Satisfiable" },
        { 417, "Expectation Failed" },
        { 418, "I'm a teapot" },
        { 421, "Misdirected Request" },
        { 422, "Unprocessable Entity" },
        { 423, "Locked" },
        { 424, "Failed Dependency" },
        { 426, "Upgrade Required" },
        { 428, "Precondition Required" },
        { 429, "Too Many Requests" },
        { 431, "Request Header Fields Too Large" },
        { 451, "Unavailable For Legal Reasons" },
        { 500, "Internal Server Error" },
        { 501, "Not Implemented" },
        { 502, "Bad Gateway" },
        { 503, "Service Unavailable" },
        { 504, "Gateway Timeout" },
        { 505, "HTTP Version Not Supported" },
        { 506, "Variant Also Negotiates" },
        { 507, "Insufficient Storage" },
        { 508, "Loop Detected" },
        { 510, "Not Extended" },
        { 511, "Network Authentication Required" },
    };
    for (const Phrase& phrase : phrases) {
        if (phrase.status == status)
            return std::to_string(status) + " " + phrase.text;
    }
    return std::to_string(status) + " <unknown status code>";
}

} // namespace platform::update
