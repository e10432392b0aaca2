// Signatures made by the real minisign command, both algorithms, and every
// refusal the verifier has a text for.
#include "platform/update/minisign.h"
#include "platform/update/texts.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "update_test_support.h"

using namespace platform::update;
using namespace update_test;

namespace {

// Decodes padded standard base64 into a buffer as long as the input, which is enough because
// decoded data is shorter, then shrinks it to the decoded length; a decode failure fails the test
// through EXPECT_EQ.
std::string decode(const std::string& base64)
{
    std::string out(base64.size(), '\0');
    size_t length = 0;
    EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), base64.data(), base64.size(),
                  nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
        0);
    out.resize(length);
    return out;
}

std::string encode(const std::string& bytes)
{
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
        sodium_base64_VARIANT_ORIGINAL);
    // sodium_base64_ENCODED_LEN counts the NUL that sodium_bin2base64 writes, so the last byte is
    // dropped.
    out.resize(out.size() - 1);
    return out;
}

// getline leaves no empty entry after a trailing newline; join adds a newline after every line, so
// join(lines_of(t)) equals t when t ends with one.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string join(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& line : lines)
        out += line + "\n";
    return out;
}

// Rewrites the binary line `index` of a base64 minisign file.
std::string edit_line(const std::string& file_base64, size_t index, const std::function<void(std::string&)>& edit)
{
    // The file is base64 as a whole and its binary lines are base64 again, so the chosen line is
    // decoded, edited and encoded, then the file is encoded again. at() throws on an index past
    // the end.
    auto lines = lines_of(decode(file_base64));
    std::string raw = decode(lines.at(index));
    edit(raw);
    lines[index] = encode(raw);
    return encode(join(lines));
}

// Two keys, release and other, plus an archive kept both on disk and in memory: minisign_sign
// signs the file while verify_minisign checks the in-memory bytes.
class Minisign : public ::testing::Test {
protected:
    void SetUp() override
    {
        key = make_minisign_key(dir.path(), "release");
        other = make_minisign_key(dir.path(), "other");
        archive_file = dir / "app.tar.gz";
        write_text(archive_file, "the archive's bytes\n");
        archive = read_bytes(archive_file);
    }

    TempDir dir;
    MinisignKey key;
    MinisignKey other;
    fs::path archive_file;
    std::vector<uint8_t> archive;
};

TEST_F(Minisign, AcceptsBothAlgorithmsAndReturnsTheTrustedComment)
{
    for (auto kind : { SignatureKind::Prehashed, SignatureKind::Legacy }) {
        SCOPED_TRACE(kind == SignatureKind::Prehashed ? "ED" : "Ed");
        std::string signature
            = minisign_sign(key, archive_file, "timestamp:1700000000\tfile:app.tar.gz\tversion:1.4.0", kind);
        // The decoded signature line starts with the two-byte algorithm name, ED for prehashed and
        // Ed for legacy, which confirms the kind minisign produced.
        EXPECT_EQ(
            decode(lines_of(decode(signature)).at(1)).substr(0, 2), kind == SignatureKind::Prehashed ? "ED" : "Ed");
        // On success the result is the trusted comment text, tabs included, without its prefix.
        auto comment = verify_minisign(archive, signature, key.pubkey_base64());
        ASSERT_TRUE(comment) << comment.error();
        EXPECT_EQ(*comment, "timestamp:1700000000\tfile:app.tar.gz\tversion:1.4.0");
    }
}

TEST_F(Minisign, RefusesTamperedDataWithEitherAlgorithm)
{
    for (auto kind : { SignatureKind::Prehashed, SignatureKind::Legacy }) {
        std::string signature = minisign_sign(key, archive_file, "version:1.4.0", kind);
        auto tampered = archive;
        // A flipped bit and an appended byte are both refused with the same text as any failed
        // check.
        tampered[3] ^= 1;
        EXPECT_EQ(verify_minisign(tampered, signature, key.pubkey_base64()).error(), text::verification_failed);
        tampered = archive;
        tampered.push_back('x');
        EXPECT_EQ(verify_minisign(tampered, signature, key.pubkey_base64()).error(), text::verification_failed);
    }
}

TEST_F(Minisign, RefusesAnotherKey)
{
    std::string signature = minisign_sign(other, archive_file, "version:1.4.0");
    EXPECT_EQ(verify_minisign(archive, signature, key.pubkey_base64()).error(), text::different_key);

    // The right key id on another key's signature still does not verify.
    std::string key_id = decode(lines_of(decode(key.pubkey_base64())).at(1)).substr(2, 8);
    // Bytes 2 to 9 of the decoded key line are its key id. With them in place the key id check
    // passes instead of reporting different_key, so the signature itself is what fails.
    std::string forged = edit_line(signature, 1, [&](std::string& raw) { raw.replace(2, 8, key_id); });
    EXPECT_EQ(verify_minisign(archive, forged, key.pubkey_base64()).error(), text::verification_failed);
}

TEST_F(Minisign, BelievesTheTrustedCommentOnlyUnderTheGlobalSignature)
{
    std::string signature = minisign_sign(key, archive_file, "version:1.4.0");
    auto lines = lines_of(decode(signature));
    lines[2] = "trusted comment: version:9.9.9";
    EXPECT_EQ(verify_minisign(archive, encode(join(lines)), key.pubkey_base64()).error(), text::verification_failed);

    std::string bad_global = edit_line(signature, 3, [](std::string& raw) { raw[0] ^= 1; });
    EXPECT_EQ(verify_minisign(archive, bad_global, key.pubkey_base64()).error(), text::verification_failed);
}

TEST_F(Minisign, RefusesMalformedData)
{
    std::string signature = minisign_sign(key, archive_file, "version:1.4.0");
    std::string pubkey = key.pubkey_base64();
    auto lines = lines_of(decode(signature));
    struct Case {
        const char* what;
        std::string signature;
        std::string pubkey;
        std::string_view error;
    };
    // Bad base64, too few lines, missing comment prefixes, binary lines one byte short and empty
    // input all give invalid_encoding. A changed algorithm byte in the signature or the key gives
    // unexpected_algorithm instead.
    const Case cases[] = {
        { "signature not base64", "%%%", pubkey, text::invalid_encoding },
        { "key not base64", signature, "not base64!", text::invalid_encoding },
        { "key of one line", signature, encode("untrusted comment: x\n"), text::invalid_encoding },
        { "key line too short", signature, encode("untrusted comment: x\nRWQ=\n"), text::invalid_encoding },
        { "signature of three lines", encode(join({ lines[0], lines[1], lines[2] })), pubkey, text::invalid_encoding },
        { "no untrusted comment", encode(join({ "comment", lines[1], lines[2], lines[3] })), pubkey,
            text::invalid_encoding },
        { "no trusted comment", encode(join({ lines[0], lines[1], "comment: x", lines[3] })), pubkey,
            text::invalid_encoding },
        { "short signature line", edit_line(signature, 1, [](std::string& raw) { raw.pop_back(); }), pubkey,
            text::invalid_encoding },
        { "short global signature", edit_line(signature, 3, [](std::string& raw) { raw.pop_back(); }), pubkey,
            text::invalid_encoding },
        { "unknown algorithm", edit_line(signature, 1, [](std::string& raw) { raw[1] = 'X'; }), pubkey,
            text::unexpected_algorithm },
        { "key of another algorithm", signature, edit_line(pubkey, 1, [](std::string& raw) { raw[1] = 'D'; }),
            text::unexpected_algorithm },
        { "empty", "", "", text::invalid_encoding },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto verified = verify_minisign(archive, c.signature, c.pubkey);
        ASSERT_FALSE(verified);
        EXPECT_EQ(verified.error(), c.error);
    }
}

TEST(SignedVersion, AgreesOrNamesBothVersions)
{
    struct Case {
        const char* comment;
        const char* announced;
        bool agrees;
    };
    // The signed version is taken from the first tab-separated field that starts exactly with
    // version:, so a capitalised or space-led field does not count. One or more leading v on
    // either side are ignored when the rest parses. Build metadata counts, so 1.4.0 and 1.4.0+2
    // differ.
    const Case cases[] = {
        { "timestamp:1\tfile:a.tar.gz\tversion:1.4.0", "1.4.0", true },
        { "version:v1.4.0", "1.4.0", true },
        { "version:1.4.0", "vv1.4.0", true },
        { "version:1.4.0+2", "1.4.0+2", true },
        { "version:1.4.0", "1.4.1", false },
        { "version:1.4.0", "1.4.0+2", false },
        { "version:1.4.0-rc.1", "1.4.0", false },
        { "version:nightly", "nightly", true }, // neither parses: the texts must be equal
        { "version:nightly", "1.4.0", false },
        { "version:1.4.0\tversion:2.0.0", "1.4.0", true }, // the first field counts
        { "file:x version:1.4.0\tversion:1.4.0", "1.4.0", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment);
        auto checked = check_signed_version(c.comment, c.announced);
        EXPECT_EQ(bool(checked), c.agrees);
    }
    EXPECT_EQ(check_signed_version("version:1.4.0", "1.4.1").error(),
        "The update was signed for version 1.4.0 but the update endpoint announced version 1.4.1. The endpoint "
        "response may have been tampered with to force installing a different release.");
    // The mismatch text shows the signed version as written, v included.
    EXPECT_EQ(
        check_signed_version("version:v1.4.0", "1.5.0").error(), text::fill(text::version_mismatch, "v1.4.0", "1.5.0"));
    // Without a version field the error is unsigned_version, never a mismatch.
    for (const char* missing : { "", "timestamp:1\tfile:a.tar.gz", "Version:1.4.0", " version:1.4.0" })
        EXPECT_EQ(check_signed_version(missing, "1.4.0").error(), text::unsigned_version) << missing;
}

// A NUL or another character that a display hides never makes two versions
// read alike: an announced version with one is refused, and the texts show
// it as an escape.
TEST(SignedVersion, ShowsWhatADisplayWouldHide)
{
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::string comment;
        std::string announced;
        std::string error;
    };
    const Case cases[] = {
        { "NUL announced", "version:0.1.5", "0.1.5\0"s, text::fill(text::announced_version_hidden, "0.1.5\\u{0}") },
        { "NUL on both sides", "version:0.1.5\0"s, "0.1.5\0"s,
            text::fill(text::announced_version_hidden, "0.1.5\\u{0}") },
        { "NUL signed", "version:0.1.5\0"s, "0.1.5", text::fill(text::version_mismatch, "0.1.5\\u{0}", "0.1.5") },
        { "line break announced", "version:0.1.5", "0.1.5\n",
            text::fill(text::announced_version_hidden, "0.1.5\\u{A}") },
        { "override mark signed", "version:0.1.5\u202e", "0.1.5",
            text::fill(text::version_mismatch, "0.1.5\\u{202E}", "0.1.5") },
        { "not UTF-8 signed", "version:0.1.5\xff", "0.1.5", text::fill(text::version_mismatch, "0.1.5\\xFF", "0.1.5") },
        { "not UTF-8 announced", "version:0.1.5", "0.1.5\xc3",
            text::fill(text::announced_version_hidden, "0.1.5\\xC3") },
        { "Korean is shown as it is", "version:릴리스", "0.1.5",
            text::fill(text::version_mismatch, "릴리스", "0.1.5") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto checked = check_signed_version(c.comment, c.announced);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), c.error);
    }
    // The full announced_version_hidden text, filled with the escaped version.
    EXPECT_EQ(check_signed_version("version:0.1.5", "0.1.5\0"s).error(),
        "The update endpoint announced version 0.1.5\\u{0}, which holds a control or invisible character.");
}

} // namespace
