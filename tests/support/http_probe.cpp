// Runs one transfer of the update facility and prints its outcome on one
// line: "status N" or "error TEXT". The library checks' test runs it with a
// stand-in libcurl.so.4 on LD_LIBRARY_PATH.
#include <cstdio>

#include "platform/update/http.h"

int main(int argc, char** argv)
{
    platform::update::HttpRequest request;
    request.url = argc > 1 ? argv[1] : "https://localhost:1/";
    request.accept = "application/json";
    request.user_agent = "http-probe/1.0";
    request.max_body = 1024;
    auto response = platform::update::http_get(request);
    if (response)
        std::printf("status %ld\n", response->status);
    else
        std::printf("error %s\n", response.error().c_str());
    return 0;
}
