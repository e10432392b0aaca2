// libFuzzer target for the signature text an update server sends and the
// public-key text it is checked with. A fixed message, key and two real
// signatures (one of each algorithm) give the roads a valid starting point:
// the fuzzer edits the decoded signature file, the base64 text itself, the
// decoded key file, or the trusted comment and announced version of the
// signed-version rule. Every refusal must be one of the verifier's texts.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sodium.h>

#include "platform/update/minisign.h"
#include "platform/update/texts.h"

namespace {

namespace text = platform::update::text;

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

constexpr std::string_view message = "the signed message\n";
constexpr std::string_view pubkey
    = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjc4NDFGMUUxQzc0NTI5RgpSV1NmVW5RY0hoK0V0NkFkTzNFd0tham1sOU"
      "NWNThJQTZ6cnloRHNDZkJqNVFuK3BNVmlyM2ZnWQo=";
constexpr std::string_view key_line = "RWSfUnQcHh+Et6AdO3EwKajml9CV58IA6zryhDsCfBj5Qn+pMVir3fgY";
// "ED" (prehashed), trusted comment "timestamp:1\tfile:msg\tversion:1.4.0".
constexpr std::string_view signature
    = "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVTZlVuUWNIaCtFdDBXRjRMOWNybGEwUlI4bm"
      "9qbHlhS0dZbE1GODNDNjNXY3orMEJZSTNMK3JIV1YzL01Rc3ZFSzZXcTNNNGlZN1FpVTA1RC9xaTdWRGdxckVIMVMyQlE0PQp0cnVzdGVkIGNv"
      "bW1lbnQ6IHRpbWVzdGFtcDoxCWZpbGU6bXNnCXZlcnNpb246MS40LjAKOTdNbmh6TkRtblJmbDB6SWszeWdWZEdwTGVUZjdyb0h1cGs0T2ZNVX"
      "BlQ29NZ3l5QlBDaFpWdmpGR3ZETk8yM2FGb3pUQjd6V2M0NkN6ejBqT255QkE9PQo=";

std::string encode(std::string_view bytes)
{
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
        sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

std::span<const uint8_t> message_bytes()
{
    return { reinterpret_cast<const uint8_t*>(message.data()), message.size() };
}

void verify_road(std::string_view signature_text, std::string_view key_text, std::string_view key_file = {})
{
    auto comment = platform::update::verify_minisign(message_bytes(), signature_text, key_text);
    if (comment) {
        // Only the real key verifies, and a comment is one line.
        require(key_text == pubkey || key_file.find(key_line) != std::string_view::npos);
        require(comment->find('\n') == std::string::npos);
        (void)platform::update::check_signed_version(*comment, "1.4.0");
        return;
    }
    const std::string& error = comment.error();
    require(error == text::invalid_encoding || error == text::unexpected_algorithm || error == text::different_key
        || error == text::verification_failed);
}

void version_road(std::string_view data)
{
    const size_t split = data.find('\n');
    const std::string_view comment = data.substr(0, split);
    const std::string_view announced = split == std::string_view::npos ? std::string_view {} : data.substr(split + 1);
    auto agreed = platform::update::check_signed_version(comment, announced);
    if (agreed) {
        require(comment.find("version:") != std::string_view::npos);
        return;
    }
    require(agreed.error() == text::unsigned_version || agreed.error().starts_with("The update was signed for version ")
        || agreed.error().starts_with("The update endpoint announced version "));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    require(sodium_init() >= 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    switch (bytes[0] % 4) {
    case 0: verify_road(encode(data), pubkey); break;
    case 1: verify_road(data, pubkey); break;
    case 2: verify_road(signature, encode(data), data); break;
    default: version_road(data); break;
    }
    return 0;
}
