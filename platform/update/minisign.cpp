/*
 * Checks minisign signatures with libsodium. The public key comes as base64 of a two-line file,
 * whose second line decodes to a two-byte algorithm tag, an eight-byte key id and the Ed25519 key.
 * The signature comes as base64 of a four-line file: an untrusted comment, the signature, a
 * trusted comment and a global signature. verify_minisign checks the tags and the key id first. It
 * then verifies the data or its BLAKE2b digest, and then the global signature over the signature
 * bytes and the trusted comment, which it returns. check_signed_version takes that returned
 * comment and matches the version it names against the announced one.
 */
#include "platform/update/minisign.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <vector>

#include <sodium.h>

#include "platform/update/texts.h"
#include "platform/utf8.h"
#include "platform/version.h"

namespace platform::update {

namespace {

constexpr size_t key_id_size = 8;
constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

Error invalid_encoding()
{
    return make_error(std::string(text::invalid_encoding));
}

bool holds_hidden(std::string_view version)
{
    // The loop has no step of its own, because decode_utf8 moves pos forward. A byte sequence that
    // is not UTF-8 counts as hidden too.
    for (size_t pos = 0; pos < version.size();) {
        auto c = decode_utf8(version, pos);
        if (!c || is_hidden_on_display(*c))
            return true;
    }
    return false;
}

// A version as the texts quote it: hidden characters as \u{…} and bytes
// that are not UTF-8 as \x…, so that "1.4.0" and "1.4.0" with a NUL never
// read alike.
std::string visible_version(std::string_view version)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t pos = 0; pos < version.size();) {
        const size_t start = pos;
        auto c = decode_utf8(version, pos);
        if (!c) {
            const auto byte = static_cast<unsigned char>(version[start]);
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
        } else if (is_hidden_on_display(*c)) {
            std::string hex;
            for (char32_t v = *c; v != 0 || hex.empty(); v >>= 4)
                hex.insert(hex.begin(), digits[v & 0xF]);
            out += "\\u{" + hex + "}";
        } else {
            out.append(version.substr(start, pos - start));
        }
    }
    return out;
}

bool init_sodium()
{
    static std::once_flag once;
    static bool ready = false;
    // call_once runs sodium_init only once, even under concurrent callers, and its outcome is
    // kept; a failed start is not retried.
    std::call_once(once, [] { ready = sodium_init() >= 0; });
    return ready;
}

std::optional<std::vector<uint8_t>> decode_base64(std::string_view text)
{
    // Every four base64 characters give at most three bytes, and the extra three leave room for
    // padding. Eight characters reserve 9 bytes and fill at most 6.
    std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
    size_t length = 0;
    const char* end = nullptr;
    // No characters are ignored, and `end` must reach the text's end, so a stray character or
    // trailing text fails the decode.
    if (sodium_base642bin(
            out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

// The lines of a decoded file: "\n" or "\r\n" ends a line, a final line end
// is optional, and empty lines are not allowed.
std::optional<std::vector<std::string_view>> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // If there is no newline, the whole remainder is the last line and the loop ends.
        text = end == std::string_view::npos ? std::string_view {} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            return std::nullopt;
        lines.push_back(line);
    }
    return lines;
}

struct PublicKey {
    std::array<uint8_t, key_id_size> key_id;
    std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> key;
};

Result<PublicKey> read_public_key(std::string_view base64)
{
    auto file = decode_base64(base64);
    if (!file)
        return invalid_encoding();
    auto lines = split_lines(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    if (!lines || lines->size() != 2 || !(*lines)[0].starts_with(untrusted_prefix))
        return invalid_encoding();
    auto raw = decode_base64((*lines)[1]);
    // The decoded line must be exactly 2 + 8 + 32 bytes: the tag, the key id, then the Ed25519
    // public key.
    if (!raw || raw->size() != 2 + key_id_size + crypto_sign_PUBLICKEYBYTES)
        return invalid_encoding();
    // Only the "Ed" tag is accepted for keys; "ED" is a signature-only tag.
    if ((*raw)[0] != 'E' || (*raw)[1] != 'd')
        return make_error(std::string(text::unexpected_algorithm));
    PublicKey key;
    std::copy_n(raw->begin() + 2, key_id_size, key.key_id.begin());
    std::copy_n(raw->begin() + 2 + key_id_size, key.key.size(), key.key.begin());
    return key;
}

} // namespace

Result<std::string> verify_minisign(
    std::span<const uint8_t> data, std::string_view signature_base64, std::string_view pubkey_base64)
{
    // libsodium must be started before any of its calls.
    if (!init_sodium())
        return make_error("the signature library could not start");
    auto key = read_public_key(pubkey_base64);
    if (!key)
        return make_error(key.error());

    auto file = decode_base64(signature_base64);
    if (!file)
        return invalid_encoding();
    auto lines = split_lines(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    if (!lines || lines->size() != 4 || !(*lines)[0].starts_with(untrusted_prefix)
        || !(*lines)[2].starts_with(trusted_prefix))
        return invalid_encoding();
    auto signature = decode_base64((*lines)[1]);
    auto global = decode_base64((*lines)[3]);
    // The signature line holds the tag, the key id and a 64-byte signature; the global line holds
    // only a 64-byte signature.
    if (!signature || signature->size() != 2 + key_id_size + crypto_sign_BYTES || !global
        || global->size() != crypto_sign_BYTES)
        return invalid_encoding();

    // With "Ed" the data itself is signed. With "ED" its 64-byte BLAKE2b digest is signed,
    // computed with no key.
    bool prehashed;
    if ((*signature)[0] == 'E' && (*signature)[1] == 'd')
        prehashed = false;
    else if ((*signature)[0] == 'E' && (*signature)[1] == 'D')
        prehashed = true;
    else
        return make_error(std::string(text::unexpected_algorithm));
    // The key ids are compared before any cryptography, so a wrong key gets its own error rather
    // than a failed verification.
    if (!std::equal(key->key_id.begin(), key->key_id.end(), signature->begin() + 2))
        return make_error(std::string(text::different_key));

    const uint8_t* sig = signature->data() + 2 + key_id_size;
    int verified;
    if (prehashed) {
        std::array<uint8_t, crypto_generichash_BYTES_MAX> digest;
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(sig, digest.data(), digest.size(), key->key.data());
    } else {
        verified = crypto_sign_verify_detached(sig, data.data(), data.size(), key->key.data());
    }
    if (verified != 0)
        return make_error(std::string(text::verification_failed));

    // The trusted comment is believed only once the global signature, over
    // the signature and the comment, verifies.
    std::string_view comment = (*lines)[2].substr(trusted_prefix.size());
    // The message is the 64 signature bytes followed by the comment text, without its "trusted
    // comment: " prefix.
    std::vector<uint8_t> global_message(sig, sig + crypto_sign_BYTES);
    global_message.insert(global_message.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), global_message.data(), global_message.size(), key->key.data()) != 0)
        return make_error(std::string(text::verification_failed));
    return std::string(comment);
}

Result<void> check_signed_version(std::string_view trusted_comment, std::string_view announced)
{
    constexpr std::string_view field_prefix = "version:";
    std::optional<std::string_view> signed_version;
    size_t start = 0;
    // Each tab ends a field. An empty comment still yields one empty field, so the loop always
    // stops either at npos or at the first "version:" field. For "timestamp:1\tversion:1.4.0" the
    // second field gives "1.4.0".
    while (start <= trusted_comment.size()) {
        size_t tab = trusted_comment.find('\t', start);
        std::string_view field = trusted_comment.substr(start, tab == std::string_view::npos ? tab : tab - start);
        if (field.starts_with(field_prefix)) {
            signed_version = field.substr(field_prefix.size());
            break;
        }
        if (tab == std::string_view::npos)
            break;
        start = tab + 1;
    }
    if (!signed_version)
        return make_error(std::string(text::unsigned_version));
    // No version holds such a character, and a text that shows it as a blank
    // or not at all would hide what differs.
    if (holds_hidden(announced))
        return make_error(text::fill(text::announced_version_hidden, visible_version(announced)));

    // Every leading 'v' goes, so "vv1.0.0" parses as "1.0.0".
    auto strip_v = [](std::string_view text) {
        while (!text.empty() && text.front() == 'v')
            text.remove_prefix(1);
        return text;
    };
    auto signed_parsed = SemVer::parse(strip_v(*signed_version));
    auto announced_parsed = SemVer::parse(strip_v(announced));
    bool agree;
    if (signed_parsed && announced_parsed) {
        const SemVer& a = *signed_parsed;
        const SemVer& b = *announced_parsed;
        // Build metadata counts here, so 1.0.0+a and 1.0.0+b do not agree.
        agree = a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre == b.pre && a.build == b.build;
    } else {
        // If either side fails to parse, the texts are compared as given, 'v' included, so "v1.x"
        // and "1.x" differ.
        agree = *signed_version == announced;
    }
    if (!agree)
        return make_error(
            text::fill(text::version_mismatch, visible_version(*signed_version), visible_version(announced)));
    return {};
}

} // namespace platform::update
