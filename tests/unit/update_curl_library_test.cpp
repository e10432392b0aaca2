// The transfer layer's checks of the libcurl it opens, against a stand-in
// libcurl.so.4 (tests/support/fake_curl.c) put first on the library path of a
// small program that runs one transfer: an older library, and a library that
// refuses a setting, each fail the transfer with a text that says so.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <curl/curl.h>

#include "platform/update/texts.h"

using namespace platform::update;

namespace {

std::string run_probe(const std::string& version, long refused_option)
{
    std::string command = "env LD_LIBRARY_PATH='" FAKE_CURL_DIR "' FAKE_CURL_VERSION=" + version
        + " FAKE_CURL_REFUSE=" + std::to_string(refused_option) + " '" HTTP_PROBE "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return "could not run the probe";
    std::string out;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    ::pclose(pipe);
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

TEST(CurlLibrary, RefusesAnOlderLibraryAndAnyRefusedSetting)
{
    const std::string unknown = "An unknown option was passed in to libcurl";
    struct Case {
        const char* what;
        const char* version;
        long refused;
        std::string outcome;
    };
    const Case cases[] = {
        { "7.84.0", "075400", -1, "error " + text::fill(text::curl_too_old, "libcurl.so.4", "7.84.0", "7.85.0") },
        { "the https-only rule", "075800", CURLOPT_PROTOCOLS_STR,
            "error " + text::fill(text::curl_option_refused, "CURLOPT_PROTOCOLS_STR", unknown) },
        { "certificate checks", "075800", CURLOPT_SSL_VERIFYPEER,
            "error " + text::fill(text::curl_option_refused, "CURLOPT_SSL_VERIFYPEER", unknown) },
        { "no proxy", "075800", CURLOPT_PROXY,
            "error " + text::fill(text::curl_option_refused, "CURLOPT_PROXY", unknown) },
        { "the address", "075800", CURLOPT_URL,
            "error " + text::fill(text::curl_option_refused, "CURLOPT_URL", unknown) },
        // Everything set: the stand-in's own transfer error comes back.
        { "7.85.0, every setting taken", "075500", -1, "error fake libcurl" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run_probe(c.version, c.refused), c.outcome);
    }
}

} // namespace
