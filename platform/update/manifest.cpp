/*
 * Turns a release manifest held as parsed JSON into a ReleaseManifest and picks the archive for
 * the running platform from it. parse_manifest takes a version string, limits its length and
 * parses it as SemVer, then reads the optional notes and pub_date, checking pub_date with
 * check_rfc3339. Next it reads either a "platforms" table of url and signature pairs or a single
 * top-level url and signature, never both. choose_artifact then depends on that either-or: it
 * walks the caller's keys over the table, or hands back the top-level archive.
 */
#include "platform/update/manifest.h"

#include "platform/update/texts.h"

namespace platform::update {

namespace {

// Reads exactly `count` decimal digits from `at` into `value`. It returns false when the text ends
// too soon or when one character is not a digit, and `value` may then be partly built. For
// "2026-05-01" with at 0 and count 4, value goes 2, 20, 202, 2026.
bool digits(std::string_view text, size_t at, size_t count, int& value)
{
    if (at + count > text.size())
        return false;
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

int days_in_month(int year, int month)
{
    static constexpr int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    // This is the Gregorian leap rule: 2024 and 2000 are leap years and 1900 is not, so February
    // of 1900 gives 28. The caller checks that month is 1..12 before it indexes the table.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

Result<std::optional<std::string>> optional_text(const nlohmann::json& json, const char* key)
{
    auto it = json.find(key);
    // A missing key and a JSON null both count as absent; only a value of some other type is an
    // error.
    if (it == json.end() || it->is_null())
        return std::optional<std::string> {};
    if (!it->is_string())
        return make_error(std::string("invalid type for `") + key + "`: expected a string");
    return std::optional<std::string>(it->get<std::string>());
}

Result<ReleaseArtifact> read_artifact(const nlohmann::json& json)
{
    auto url = optional_text(json, "url");
    if (!url)
        return make_error(url.error());
    // Both fields are required. An absent or null field gives its own text, while a wrong type
    // gives the type error from optional_text.
    if (!url->has_value())
        return make_error(std::string(text::url_not_set));
    auto signature = optional_text(json, "signature");
    if (!signature)
        return make_error(signature.error());
    if (!signature->has_value())
        return make_error(std::string(text::signature_not_set));
    return ReleaseArtifact { **url, **signature };
}

} // namespace

Result<void> check_rfc3339(std::string_view text)
{
    // full-date "T" partial-time time-offset, e.g. 2026-05-01T12:30:00.5+09:00
    int year, month, day, hour, minute, second;
    // The size check before each separator index keeps the indexing inside the text, and digits
    // checks its own bounds. Because || stops at the first failure, no later index is reached on a
    // short text.
    if (!digits(text, 0, 4, year) || text.size() < 5 || text[4] != '-' || !digits(text, 5, 2, month) || text.size() < 8
        || text[7] != '-' || !digits(text, 8, 2, day))
        return make_error("expected a date of the form YYYY-MM-DD");
    if (month < 1 || month > 12)
        return make_error("month out of range");
    if (day < 1 || day > days_in_month(year, month))
        return make_error("day out of range");
    if (text.size() < 11 || (text[10] != 'T' && text[10] != 't' && text[10] != ' '))
        return make_error("expected a time after the date");
    if (!digits(text, 11, 2, hour) || text.size() < 14 || text[13] != ':' || !digits(text, 14, 2, minute)
        || text.size() < 17 || text[16] != ':' || !digits(text, 17, 2, second))
        return make_error("expected a time of the form HH:MM:SS");
    // A second of 60 is accepted for a leap second. The parsed values can't be negative, so only
    // the upper bounds need checks.
    if (hour > 23 || minute > 59 || second > 60)
        return make_error("time out of range");
    size_t at = 19;
    // The fraction may have any number of digits. For "…:00.5+09:00", at moves past the dot to 20
    // and then stops at 21 on the '+'.
    if (at < text.size() && text[at] == '.') {
        size_t start = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
        if (at == start)
            return make_error("expected digits after the decimal point");
    }
    if (at == text.size())
        return make_error("missing time zone offset");
    if (text[at] == 'Z' || text[at] == 'z') {
        ++at;
    } else if (text[at] == '+' || text[at] == '-') {
        int offset_hour, offset_minute;
        if (!digits(text, at + 1, 2, offset_hour) || text.size() < at + 4 || text[at + 3] != ':'
            || !digits(text, at + 4, 2, offset_minute))
            return make_error("expected a time zone offset of the form +HH:MM");
        if (offset_hour > 23 || offset_minute > 59)
            return make_error("time zone offset out of range");
        // "+09:00" is six characters, so at lands just past the offset, where the text must end.
        at += 6;
    } else {
        return make_error("invalid time zone offset");
    }
    if (at != text.size())
        return make_error("trailing input");
    return {};
}

Result<ReleaseManifest> parse_manifest(const nlohmann::json& json)
{
    if (!json.is_object())
        return make_error("invalid type: expected the release manifest object");
    ReleaseManifest manifest;

    auto version = json.find("version");
    if (version == json.end())
        return make_error("missing field `version`");
    if (!version->is_string())
        return make_error("invalid type for `version`: expected a string");
    // The limit is on the raw text in bytes, and it is checked before SemVer parsing.
    if (version->get_ref<const std::string&>().size() > max_version_length)
        return make_error(text::fill(text::version_too_long, std::to_string(max_version_length)));
    auto parsed = SemVer::parse(version->get<std::string>());
    if (!parsed)
        return make_error("invalid value for `version`: " + parsed.error());
    manifest.version = std::move(parsed).value();

    auto notes = optional_text(json, "notes");
    if (!notes)
        return make_error(notes.error());
    manifest.notes = *notes;

    auto pub_date = optional_text(json, "pub_date");
    if (!pub_date)
        return make_error(pub_date.error());
    if (pub_date->has_value()) {
        if (auto checked = check_rfc3339(**pub_date); !checked)
            return make_error(text::fill(text::invalid_pub_date, checked.error()));
        // pub_date is stored exactly as given, and only once it has passed the check.
        manifest.pub_date = *pub_date;
    }

    auto platforms = json.find("platforms");
    // A null "platforms" is treated like a missing one. The top-level url and signature are then
    // required, and with a table they are never read, so artifact stays empty.
    if (platforms != json.end() && !platforms->is_null()) {
        if (!platforms->is_object())
            return make_error("invalid type for `platforms`: expected an object");
        std::map<std::string, ReleaseArtifact> table;
        // One bad entry fails the whole manifest. An empty object gives an empty table, which no
        // key can match.
        for (const auto& [key, entry] : platforms->items()) {
            if (!entry.is_object())
                return make_error("invalid type for platform `" + key + "`: expected an object");
            auto artifact = read_artifact(entry);
            if (!artifact)
                return make_error(artifact.error());
            table.emplace(key, std::move(artifact).value());
        }
        manifest.platforms = std::move(table);
    } else {
        auto artifact = read_artifact(json);
        if (!artifact)
            return make_error(artifact.error());
        manifest.artifact = std::move(artifact).value();
    }
    return manifest;
}

Result<ReleaseArtifact> choose_artifact(const ReleaseManifest& manifest, const std::vector<std::string>& keys)
{
    // This needs artifact to be set whenever platforms is not, which parse_manifest ensures.
    if (!manifest.platforms)
        return *manifest.artifact;
    // The caller's key order decides, not the table's order.
    for (const auto& key : keys) {
        auto it = manifest.platforms->find(key);
        if (it != manifest.platforms->end())
            return it->second;
    }
    // For keys {"linux-x86_64-deb", "linux-x86_64"} the list reads ["linux-x86_64-deb",
    // "linux-x86_64"]; with no keys it is [].
    std::string list = "[";
    for (size_t i = 0; i < keys.size(); ++i)
        list += (i ? ", \"" : "\"") + keys[i] + "\"";
    list += "]";
    return make_error(text::fill(text::no_fallback_platform, list));
}

} // namespace platform::update
