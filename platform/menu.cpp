/*
 * Builds the portable menu descriptions and the texts shown for them. The factories check ids and
 * titles for UTF-8 and wrap them in MenuItem variants, keeping titles with their "&" marks. The
 * display text and the underline form both go through walk_mnemonics, so every title is read by
 * the same rule. default_role_title adds the application name to a role title after trimming its
 * Unicode white space and escaping its own marks.
 */
#include "platform/menu.h"

#include "platform/utf8.h"

namespace platform {

namespace {

// Unicode's White_Space property.
bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `text` without white space at either end. Bytes that do not decode are kept.
std::string_view trim_white_space(std::string_view text)
{
    // Skips leading white space one decoded character at a time; the first other character, or a
    // byte that does not decode, ends the skip.
    size_t begin = 0;
    while (begin < text.size()) {
        size_t next = begin;
        auto c = decode_utf8(text, next);
        if (!c || !is_white_space(*c))
            break;
        begin = next;
    }
    // end starts at begin, so text that is all white space yields an empty view.
    size_t end = begin;
    size_t pos = begin;
    while (pos < text.size()) {
        auto c = decode_utf8(text, pos);
        // end moves past each character that is not white space, so it ends just after the last
        // one: "  Hi" followed by U+00A0 gives begin 2, end 4, "Hi".
        if (!c || !is_white_space(*c))
            end = pos;
    }
    return text.substr(begin, end - begin);
}

Error invalid_text(std::string_view what)
{
    return make_error(std::string(what) + " is not valid UTF-8");
}

// Applies the mnemonic rule; `mark` receives the character after a single
// "&", `literal` every other character.
template <typename Mark, typename Literal> void walk_mnemonics(std::string_view title, Mark mark, Literal literal)
{
    // Works on bytes: '&' and '_' are ASCII and never occur inside a multi-byte UTF-8 sequence.
    // "Cu&t" gives literal C and u, then mark t; "A&&B" gives A, & and B.
    for (size_t i = 0; i < title.size(); ++i) {
        if (title[i] != '&') {
            literal(title[i]);
            continue;
        }
        // A lone trailing "&" has nothing to mark and is dropped.
        if (i + 1 == title.size())
            break;
        if (title[i + 1] == '&') {
            literal('&');
            ++i;
            continue;
        }
        mark(title[i + 1]);
        ++i;
    }
}

} // namespace

Result<MenuItem> custom_menu_item(std::string id, std::string title, bool enabled)
{
    // Checked in order (empty id, then the id's encoding, then the title's), so the first failure
    // is the one reported.
    if (id.empty())
        return make_error("a menu item needs an id");
    if (!is_utf8(id))
        return invalid_text("the menu item id");
    if (!is_utf8(title))
        return invalid_text("the menu item title");
    return MenuItem { CustomMenuItem { std::move(id), std::move(title), enabled } };
}

Result<MenuItem> predefined_menu_item(MenuRole role)
{
    return MenuItem { PredefinedMenuItem { role, std::nullopt, std::nullopt } };
}

Result<MenuItem> about_menu_item(std::string title, AboutDetails details)
{
    if (!is_utf8(title))
        return invalid_text("the menu item title");
    if (!is_utf8(details.application_name) || !is_utf8(details.application_version))
        return invalid_text("the About details");
    return MenuItem { PredefinedMenuItem { MenuRole::About, std::move(title), std::move(details) } };
}

Result<MenuItem> menu_separator()
{
    return MenuItem { MenuSeparator {} };
}

Result<MenuItem> submenu(std::string title, std::vector<MenuItem> items, bool enabled)
{
    if (!is_utf8(title))
        return invalid_text("the submenu title");
    return MenuItem { Submenu { std::move(title), enabled, std::move(items) } };
}

Result<Menu> menu_from_items(std::vector<MenuItem> items)
{
    return Menu { std::move(items) };
}

std::string mnemonic_display_text(std::string_view title)
{
    std::string out;
    auto keep = [&out](char c) { out.push_back(c); };
    // The same callback for both kinds, so marks vanish and the marked character stays: "Select
    // &All" becomes "Select All".
    walk_mnemonics(title, keep, keep);
    return out;
}

std::string mnemonic_underline_form(std::string_view title)
{
    std::string out;
    auto literal = [&out](char c) {
        if (c == '_')
            out.push_back('_');
        out.push_back(c);
    };
    // A mark on "_" cannot be an access key; the character stays literal.
    auto mark = [&out, &literal](char c) {
        if (c != '_')
            out.push_back('_');
        literal(c);
    };
    walk_mnemonics(title, mark, literal);
    return out;
}

std::string escape_mnemonic_marks(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '&')
            out.push_back('&');
        out.push_back(c);
    }
    return out;
}

std::string default_role_title(MenuRole role, std::optional<std::string_view> application_name)
{
    // The name shows unchanged: trimmed, its own marks doubled.
    auto with_name = [&](std::string verb) {
        // The name is trimmed before the emptiness check, so a name of only white space gives the
        // bare verb; " Notes & Maps " with Hide gives "Hide Notes && Maps".
        std::string_view name = application_name ? trim_white_space(*application_name) : std::string_view();
        if (name.empty())
            return verb;
        return verb + " " + escape_mnemonic_marks(name);
    };
    switch (role) {
    case MenuRole::About: return with_name("About");
    case MenuRole::Services: return "Services";
    case MenuRole::Hide: return with_name("Hide");
    case MenuRole::HideOthers: return "Hide Others";
    case MenuRole::ShowAll: return "Show All";
    case MenuRole::Undo: return "Undo";
    case MenuRole::Redo: return "Redo";
    case MenuRole::Cut: return "Cu&t";
    case MenuRole::Copy: return "&Copy";
    case MenuRole::Paste: return "&Paste";
    case MenuRole::SelectAll: return "Select &All";
    case MenuRole::ToggleFullScreen: return "Toggle Full Screen";
    case MenuRole::Minimize: return "&Minimize";
    case MenuRole::Zoom: return "Zoom";
    case MenuRole::CloseWindow: return "C&lose Window";
    }
    // Reached only for a value outside the enumerators; the title is then empty.
    return {};
}

} // namespace platform
