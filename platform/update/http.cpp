#include "platform/update/http.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "platform/update/texts.h"

#include <curl/curl.h>

namespace platform::update {

namespace {

// The system's trust store, the one the web engine uses too; a test trusts
// its own authority by mounting over this file, never by another path.
constexpr const char* system_ca_bundle = "/etc/ssl/certs/ca-certificates.crt";

void init_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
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
        if (curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0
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
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

Result<HttpResponse> http_get(const HttpRequest& request)
{
    init_curl_once();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return make_error("could not start an HTTP transfer");

    std::unique_ptr<curl_slist, ListDeleter> headers;
    std::string accept = "Accept: " + request.accept;
    headers.reset(curl_slist_append(nullptr, accept.c_str()));
    if (!headers)
        return make_error("could not start an HTTP transfer");

    HttpResponse response;
    Sink sink { curl.get(), &response.body, request.max_body };
    Deadline deadline { &request, std::chrono::steady_clock::now(), std::nullopt };
    char error_buffer[CURL_ERROR_SIZE] = {};

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, max_redirects);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CAINFO, system_ca_bundle);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    // No authentication of any kind, even for credentials in an address
    // that a redirect leads to.
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_NONE));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connect_limit.count()));
    // Less than one byte a second for this long ends the transfer.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit.count()));
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, check_deadline);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &deadline);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    CURLcode code = curl_easy_perform(c);
    if (deadline.passed)
        return make_error(*deadline.passed);
    if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return make_error("the response is larger than the allowed " + std::to_string(request.max_body) + " bytes");
    if (code != CURLE_OK) {
        std::string message = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
        if (message.empty())
            message = "the transfer failed";
        return make_error(message);
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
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
