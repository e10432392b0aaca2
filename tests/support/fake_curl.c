/* A stand-in libcurl.so.4 for the transfer layer's library checks: it
 * claims the version in FAKE_CURL_VERSION (hexadecimal, as
 * curl_version_info's version_num) and refuses the option whose number is in
 * FAKE_CURL_REFUSE. It never transfers anything. */
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <stdlib.h>

/* Only its address is used, as a non-null handle returned from curl_easy_init and
   curl_slist_append; nothing reads or writes it. */
static int dummy;

/* The version is read from the environment on every call and parsed as hexadecimal, falling back
   to a fixed value when unset. The text is built from the three low bytes, each written in
   decimal: 0x0a0b0c gives "10.11.12". The static storage keeps the returned pointers valid, though
   each call overwrites them. */
curl_version_info_data* curl_version_info(CURLversion age)
{
    static curl_version_info_data info;
    static char text[32];
    (void)age;
    const char* claimed = getenv("FAKE_CURL_VERSION");
    info.age = CURLVERSION_NOW;
    info.version_num = claimed ? (unsigned)strtoul(claimed, NULL, 16) : 0x075800;
    unsigned n = info.version_num;
    /* "7.84.0" from 0x075400 */
    int at = 0;
    unsigned parts[3] = { (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff };
    for (int i = 0; i < 3; ++i) {
        char digits[4];
        int count = 0;
        unsigned v = parts[i];
        do {
            digits[count++] = (char)('0' + v % 10);
            v /= 10;
        } while (v && count < 3);
        while (count)
            text[at++] = digits[--count];
        if (i < 2)
            text[at++] = '.';
    }
    text[at] = '\0';
    info.version = text;
    return &info;
}

CURLcode curl_global_init(long flags)
{
    (void)flags;
    return CURLE_OK;
}

CURL* curl_easy_init(void)
{
    return &dummy;
}

/* The refused option is read as a decimal number; when the variable is unset, every option is
   accepted. */
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...)
{
    (void)curl;
    const char* refused = getenv("FAKE_CURL_REFUSE");
    if (refused && strtol(refused, NULL, 10) == (long)option)
        return CURLE_UNKNOWN_OPTION;
    return CURLE_OK;
}

CURLcode curl_easy_perform(CURL* curl)
{
    (void)curl;
    /* Every transfer fails as a connection failure, so callers reach their error path. */
    return CURLE_COULDNT_CONNECT;
}

CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...)
{
    (void)curl;
    (void)info;
    return CURLE_UNKNOWN_OPTION;
}

const char* curl_easy_strerror(CURLcode code)
{
    return code == CURLE_UNKNOWN_OPTION ? "An unknown option was passed in to libcurl" : "fake libcurl";
}

void curl_easy_cleanup(CURL* curl)
{
    (void)curl;
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text)
{
    (void)text;
    /* Answers the list it was given, or a non-null pointer, so callers see the append succeed. */
    return list ? list : (struct curl_slist*)&dummy;
}

void curl_slist_free_all(struct curl_slist* list)
{
    (void)list;
}
