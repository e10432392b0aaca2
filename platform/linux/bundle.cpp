/*
 * Finds whether the running executable sits in a macOS-style bundle layout,
 * `<bundle>/Contents/MacOS/<executable>`, and if so reads the bundle's identifier from
 * `Contents/Info.plist`. The plist is read whole, capped at 1 MiB, and fed to GLib's markup
 * parser. PlistReader's callbacks keep a stack of open elements and pick the `<string>` that
 * directly follows the CFBundleIdentifier key in the top-level dict. main_bundle resolves
 * `/proc/self/exe` once and caches the answer, found or not, for the rest of the process.
 */
#include "platform/bundle.h"

#include <glib.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace platform {

namespace {

constexpr const char* kIdentifierKey = "CFBundleIdentifier";
// Info.plist files are small; anything larger is not one of ours.
constexpr std::streamsize kMaxPlistBytes = 1 << 20;

// Walks the property list with GLib's markup parser, following only the
// top-level dictionary: <plist><dict><key>…</key><value/>…</dict></plist>.
struct PlistReader {
    // Names of the elements open right now; its size is the current depth.
    std::vector<std::string> open_elements;
    std::string text;
    std::string last_key;
    // Set when a non-key element opens in the top dict after a key has been read, so `end` can
    // pair that element with the key.
    bool value_is_next = false;
    std::optional<std::string> identifier;

    // Depth of the elements directly inside the top-level dict.
    static constexpr size_t kEntryDepth = 3;

    // Called by `start` before the push and by `end` after the pop, so both see depth 2 with plist
    // and dict open for an element that is directly inside the top dict.
    bool in_top_dict() const
    {
        return open_elements.size() == kEntryDepth - 1 && open_elements[0] == "plist" && open_elements[1] == "dict";
    }

    static void start(GMarkupParseContext*, const gchar* name, const gchar**, const gchar**, gpointer data, GError**)
    {
        auto* reader = static_cast<PlistReader*>(data);
        if (reader->in_top_dict()) {
            // An element directly in the dict: a key, or the value after one.
            reader->value_is_next = std::string(name) != "key" && !reader->last_key.empty();
            reader->text.clear();
        }
        reader->open_elements.emplace_back(name);
    }

    static void end(GMarkupParseContext*, const gchar* name, gpointer data, GError**)
    {
        auto* reader = static_cast<PlistReader*>(data);
        // Popping first lets the depth check see the closing element's parents, matching what
        // `start` saw when it opened.
        reader->open_elements.pop_back();
        if (!reader->in_top_dict())
            return;
        const std::string element = name;
        if (element == "key") {
            reader->last_key = reader->text;
        } else {
            // Only the first match is kept. A non-string value after the key, such as `<integer>`,
            // stores nothing.
            if (reader->value_is_next && reader->last_key == kIdentifierKey && element == "string"
                && !reader->identifier)
                reader->identifier = reader->text;
            // Clearing after every value pairs each value only with the key just before it, so a
            // stray second value never takes the identifier.
            reader->last_key.clear();
        }
    }

    static void on_text(GMarkupParseContext*, const gchar* text, gsize length, gpointer data, GError**)
    {
        auto* reader = static_cast<PlistReader*>(data);
        // Text is gathered only directly inside an entry element; whitespace between entries and
        // text inside nested containers is dropped.
        if (reader->open_elements.size() == kEntryDepth)
            reader->text.append(text, length);
    }
};

std::optional<std::string> read_small_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text;
    // Reads one byte past the cap to detect larger files: a 1,048,576-byte file passes, and a
    // 1,048,577-byte file gives gcount above the cap and is refused.
    text.resize(kMaxPlistBytes + 1);
    in.read(text.data(), kMaxPlistBytes + 1);
    // A short file ends the read with eof and fail set but not bad, so it still passes here.
    if (in.bad() || in.gcount() > kMaxPlistBytes)
        return std::nullopt;
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

} // namespace

std::optional<std::string> bundle_identifier_from_plist(std::string_view xml)
{
    PlistReader reader;
    GMarkupParser parser {};
    parser.start_element = PlistReader::start;
    parser.end_element = PlistReader::end;
    parser.text = PlistReader::on_text;
    GMarkupParseContext* context = g_markup_parse_context_new(&parser, G_MARKUP_IGNORE_QUALIFIED, &reader, nullptr);
    // The DOCTYPE line is passthrough text to the parser, which it skips.
    const bool parsed = g_markup_parse_context_parse(context, xml.data(), static_cast<gssize>(xml.size()), nullptr)
        && g_markup_parse_context_end_parse(context, nullptr);
    g_markup_parse_context_free(context);
    // A parse error discards any identifier already collected, and an empty `<string></string>`
    // counts as no identifier.
    if (!parsed || !reader.identifier || reader.identifier->empty())
        return std::nullopt;
    return reader.identifier;
}

std::optional<std::filesystem::path> bundle_folder_of(const std::filesystem::path& executable)
{
    const std::filesystem::path macos = executable.parent_path();
    const std::filesystem::path contents = macos.parent_path();
    // `/opt/App.app/Contents/MacOS/app` gives `/opt/App.app`; an executable anywhere else is not
    // in a bundle.
    if (macos.filename() != "MacOS" || contents.filename() != "Contents")
        return std::nullopt;
    return contents.parent_path();
}

std::optional<MainBundle> bundle_of_executable(const std::filesystem::path& executable)
{
    auto folder = bundle_folder_of(executable);
    if (!folder)
        return std::nullopt;
    auto plist = read_small_file(*folder / "Contents" / "Info.plist");
    if (!plist)
        return std::nullopt;
    auto identifier = bundle_identifier_from_plist(*plist);
    if (!identifier)
        return std::nullopt;
    return MainBundle { std::move(*folder), std::move(*identifier) };
}

const std::optional<MainBundle>& main_bundle()
{
    // The function-local static is initialised once, thread-safely under C++ rules; a failed
    // symlink read caches nullopt too.
    static const std::optional<MainBundle> bundle = [] {
        std::error_code error;
        const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
        return error ? std::nullopt : bundle_of_executable(executable);
    }();
    return bundle;
}

} // namespace platform
