#include "platform/update/http.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/update/texts.h"

// The library is opened on the first transfer, not at start-up: it and the
// TLS, LDAP, SSH and SASL libraries it needs would otherwise be loaded and
// relocated before the window's page, for a check that comes later. Its
// functions are called through pointers, so the header's type-checking macros
// have nothing to wrap.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

namespace platform::update {

namespace {

// The system's trust store, the one the web engine uses too; a test trusts
// its own authority by mounting over this file, never by another path.
constexpr const char* system_ca_bundle = "/etc/ssl/certs/ca-certificates.crt";

// The shared object the development package links against; its major version
// has not changed since 2006.
constexpr const char* curl_library = "libcurl.so.4";

// The library's functions that a transfer uses, looked up once.
struct Curl {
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
    const bool found = look_up(library, "curl_global_init", curl.global_init)
        && look_up(library, "curl_easy_init", curl.easy_init) && look_up(library, "curl_easy_setopt", curl.easy_setopt)
        && look_up(library, "curl_easy_perform", curl.easy_perform)
        && look_up(library, "curl_easy_getinfo", curl.easy_getinfo)
        && look_up(library, "curl_easy_strerror", curl.easy_strerror)
        && look_up(library, "curl_easy_cleanup", curl.easy_cleanup)
        && look_up(library, "curl_slist_append", curl.slist_append)
        && look_up(library, "curl_slist_free_all", curl.slist_free_all);
    if (!found)
        return make_error(std::string(curl_library) + " lacks a function of the transfer");
    curl.global_init(CURL_GLOBAL_DEFAULT);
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

// The transfer's deadlines, checked from libcurl's progress callback, which
// runs at least once a second even while nothing arrives.
struct Deadline {
    const HttpRequest* request = nullptr;
    std::chrono::steady_clock::time_point start;
    std::optional<std::string> passed;
};

// Whole seconds, rounded up.
std::string seconds_text(std::chrono::milliseconds time)
{
    return std::to_string(time.count() / 1000 + (time.count() % 1000 != 0 ? 1 : 0));
}

int check_deadline(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
{
    auto* deadline = static_cast<Deadline*>(user);
    const HttpRequest& request = *deadline->request;
    const auto elapsed
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - deadline->start);
    if (request.time_limit && elapsed > *request.time_limit) {
        deadline->passed = text::fill(text::transfer_deadline, seconds_text(*request.time_limit));
        return 1;
    }
    // What has arrived must keep up with the rate over the time past the
    // grace period, whatever length the server announced.
    if (request.min_mean_rate > 0 && elapsed > request.rate_grace) {
        const auto owed
            = static_cast<long double>(request.min_mean_rate) * (elapsed - request.rate_grace).count() / 1000;
        if (static_cast<long double>(std::max<curl_off_t>(received, 0)) < owed) {
            deadline->passed = text::fill(
                text::transfer_too_slow, std::to_string(request.min_mean_rate), seconds_text(request.rate_grace));
            return 1;
        }
    }
    return 0;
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

} // namespace

Result<HttpResponse> http_get(const HttpRequest& request)
{
    const Result<Curl>& loaded = curl_api();
    if (!loaded)
        return make_error(loaded.error());
    const Curl& api = *loaded;
    std::unique_ptr<CURL, CurlDeleter> curl(api.easy_init(), CurlDeleter { &api });
    if (!curl)
        return make_error("could not start an HTTP transfer");

    std::unique_ptr<curl_slist, ListDeleter> headers(nullptr, ListDeleter { &api });
    std::string accept = "Accept: " + request.accept;
    headers.reset(api.slist_append(nullptr, accept.c_str()));
    if (!headers)
        return make_error("could not start an HTTP transfer");

    HttpResponse response;
    Sink sink { &api, curl.get(), &response.body, request.max_body };
    Deadline deadline { &request, std::chrono::steady_clock::now(), std::nullopt };
    char error_buffer[CURL_ERROR_SIZE] = {};

    CURL* c = curl.get();
    api.easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    api.easy_setopt(c, CURLOPT_URL, request.url.c_str());
    api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    api.easy_setopt(c, CURLOPT_MAXREDIRS, max_redirects);
    api.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    api.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    api.easy_setopt(c, CURLOPT_CAINFO, system_ca_bundle);
    api.easy_setopt(c, CURLOPT_PROXY, "");
    // No authentication of any kind, even for credentials in an address
    // that a redirect leads to.
    api.easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_NONE));
    api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connect_limit.count()));
    // Less than one byte a second for this long ends the transfer.
    api.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit.count()));
    api.easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
    api.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    api.easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
    api.easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
    api.easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    api.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, check_deadline);
    api.easy_setopt(c, CURLOPT_XFERINFODATA, &deadline);
    api.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    CURLcode code = api.easy_perform(c);
    if (deadline.passed)
        return make_error(*deadline.passed);
    if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return make_error("the response is larger than the allowed " + std::to_string(request.max_body) + " bytes");
    if (code != CURLE_OK) {
        std::string message = error_buffer[0] ? std::string(error_buffer) : std::string(api.easy_strerror(code));
        if (message.empty())
            message = "the transfer failed";
        return make_error(message);
    }
    api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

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
