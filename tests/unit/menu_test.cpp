// The portable menu description: titles through the mnemonic rule, the
// roles' default titles, and the factories' refusals.
#include <gtest/gtest.h>

#include "platform/menu.h"
#include "src/main/app_menu.h"

namespace {

using platform::MenuRole;

// One title as written, with its expected display text and its expected underline form; the
// underline form turns each mark into an underscore and doubles each literal underscore.
struct TitleCase {
    const char* title;
    const char* shown;
    const char* underline;
};

TEST(Mnemonic, ShowsAndUnderlinesTitles)
{
    // Traced: in "&&&x" the pair "&&" is a literal ampersand and the third '&' marks x, so it
    // shows as "&x" and underlines as "&_x"; a trailing '&' as in "end&" marks nothing and is
    // dropped; text without '&', such as the Korean title, passes through unchanged.
    const TitleCase cases[] = {
        { "&Copy", "Copy", "_Copy" },
        { "Cu&t", "Cut", "Cu_t" },
        { "Select &All", "Select All", "Select _All" },
        { "C&lose Window", "Close Window", "C_lose Window" },
        { "A&&B", "A&B", "A&B" },
        { "&&&x", "&x", "&_x" },
        { "end&", "end", "end" },
        { "&", "", "" },
        { "", "", "" },
        { "snake_case", "snake_case", "snake__case" },
        { "&_x", "_x", "__x" },
        { "업데이트 확인…", "업데이트 확인…", "업데이트 확인…" },
        { "&새로", "새로", "_새로" },
    };
    for (const auto& c : cases) {
        // The title is streamed after each check so that a failure names its case.
        EXPECT_EQ(platform::mnemonic_display_text(c.title), c.shown) << c.title;
        EXPECT_EQ(platform::mnemonic_underline_form(c.title), c.underline) << c.title;
    }
}

TEST(Mnemonic, EscapedTextShowsUnchanged)
{
    // Escaping undoes the marks for any text, including a lone or trailing '&': "Q&A" escapes to
    // "Q&&A", which shows as "Q&A" again.
    for (const char* text : { "Q&A", "&&", "a&", "&", "plain" })
        EXPECT_EQ(platform::mnemonic_display_text(platform::escape_mnemonic_marks(text)), text);
}

TEST(RoleTitles, HideNamesTheApplicationTrimmedWithItsMarksDoubled)
{
    struct Case {
        std::optional<std::string_view> name;
        const char* title;
        const char* shown;
    };
    // The name is trimmed of surrounding whitespace, including the Unicode spaces in the third
    // case, but inner runs stay; its '&' is doubled in the title so it shows literally. A blank,
    // empty or absent name leaves just "Hide".
    const Case cases[] = {
        { "Quillaberg", "Hide Quillaberg", "Hide Quillaberg" },
        { "  Q&A \n", "Hide Q&&A", "Hide Q&A" },
        { "\u3000\u00a0Name\u2003", "Hide Name", "Hide Name" },
        { "Two  words", "Hide Two  words", "Hide Two  words" },
        { " \t\n", "Hide", "Hide" },
        { "", "Hide", "Hide" },
        { std::nullopt, "Hide", "Hide" },
    };
    for (const auto& c : cases) {
        auto title = platform::default_role_title(MenuRole::Hide, c.name);
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(platform::mnemonic_display_text(title), c.shown);
    }
}

TEST(RoleTitles, DefaultTitlesShowAsTheStandardEnglishTitles)
{
    const std::pair<MenuRole, const char*> cases[] = {
        { MenuRole::Services, "Services" },
        { MenuRole::HideOthers, "Hide Others" },
        { MenuRole::ShowAll, "Show All" },
        { MenuRole::Undo, "Undo" },
        { MenuRole::Redo, "Redo" },
        { MenuRole::Cut, "Cut" },
        { MenuRole::Copy, "Copy" },
        { MenuRole::Paste, "Paste" },
        { MenuRole::SelectAll, "Select All" },
        { MenuRole::ToggleFullScreen, "Toggle Full Screen" },
        { MenuRole::Minimize, "Minimize" },
        { MenuRole::Zoom, "Zoom" },
        { MenuRole::CloseWindow, "Close Window" },
    };
    // The name "App" appears in none of these expected titles; each title is compared only after
    // its marks are removed.
    for (const auto& [role, shown] : cases)
        EXPECT_EQ(platform::mnemonic_display_text(platform::default_role_title(role, "App")), shown);
}

TEST(MenuFactories, RefuseEmptyIdsAndTextsThatAreNotUtf8)
{
    // Each factory result converts to bool: an empty id, and any id, title, submenu title or about
    // name that is not valid UTF-8, give a false result, while Korean text is accepted.
    EXPECT_FALSE(platform::custom_menu_item("", "Title"));
    EXPECT_FALSE(platform::custom_menu_item("id\xff", "Title"));
    EXPECT_FALSE(platform::custom_menu_item("id", "bad \xc3"));
    EXPECT_FALSE(platform::submenu("\xed\xa0\x80", {}));
    EXPECT_FALSE(platform::about_menu_item("About", { "\xff", "1.0.0" }));
    EXPECT_TRUE(platform::custom_menu_item("reload", "새로고침"));
    EXPECT_TRUE(platform::about_menu_item("Q에 관하여", { "Q", "1.0.0" }));
}

// Each submenu as its shown title and the shown titles of its items ("-" for
// a separator).
std::vector<std::pair<std::string, std::vector<std::string>>> shown(const platform::Menu& menu)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const auto& item : menu.items) {
        // std::get throws std::bad_variant_access if a top-level item is not a submenu, so this
        // helper expects every menu-bar item to be one.
        const auto& sub = std::get<platform::Submenu>(item.kind);
        std::vector<std::string> titles;
        for (const auto& entry : sub.items) {
            // Custom items carry their id after " #" so the expectation checks ids as well as
            // titles; a predefined item without its own title falls back to its role's default
            // built with the name "Running", and any other kind counts as a separator.
            if (const auto* custom = std::get_if<platform::CustomMenuItem>(&entry.kind))
                titles.push_back(platform::mnemonic_display_text(custom->title) + " #" + custom->id);
            else if (const auto* predefined = std::get_if<platform::PredefinedMenuItem>(&entry.kind))
                titles.push_back(platform::mnemonic_display_text(
                    predefined->title.value_or(platform::default_role_title(predefined->role, "Running"))));
            else
                titles.push_back("-");
        }
        out.emplace_back(platform::mnemonic_display_text(sub.title), titles);
    }
    return out;
}

TEST(AppMenu, HoldsEverySubmenuItemAndSeparatorInOrder)
{
    auto menu = quillaberg::app_menu_description("Quillaberg", "0.1.4");
    ASSERT_TRUE(menu) << menu.error();
    // "Hide Running" shows that the menu's Hide item sets no title of its own and is left to the
    // role default, while About and the custom items carry explicit titles.
    decltype(shown(*menu)) expected = {
        { "Quillaberg",
            { "Quillaberg에 관하여", "업데이트 확인… #check-update", "-", "Services", "-", "Hide Running",
                "Hide Others", "Show All", "-", "종료 #quit" } },
        { "편집", { "Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All" } },
        { "보기", { "새로고침 #reload", "Toggle Full Screen" } },
        { "윈도우", { "Minimize", "Zoom", "-", "Close Window" } },
    };
    EXPECT_EQ(shown(*menu), expected);
    // Pins the title's byte length: six Hangul syllables of three bytes each, one space and the
    // three-byte ellipsis character make 22, so the title must use the single ellipsis character
    // rather than three dots.
    EXPECT_EQ(std::string("업데이트 확인…").size(), 22u);
}

TEST(AppMenu, AboutCarriesOnlyTheNameAndTheVersion)
{
    auto menu = quillaberg::app_menu_description("Quillaberg", "1.2.0-beta.1+7");
    ASSERT_TRUE(menu);
    // The About item is expected as the first item of the first submenu.
    const auto& about = std::get<platform::PredefinedMenuItem>(
        std::get<platform::Submenu>(menu->items.front().kind).items.front().kind);
    EXPECT_EQ(about.role, MenuRole::About);
    ASSERT_TRUE(about.about);
    EXPECT_EQ(about.about->application_name, "Quillaberg");
    // The version string is kept verbatim, prerelease and build parts included.
    EXPECT_EQ(about.about->application_version, "1.2.0-beta.1+7");
}

TEST(AppMenu, AnAmpersandInTheNameIsAMarkInTheTitles)
{
    // The application name is not escaped in these titles, so "Q&A" marks the A and shows as "QA"
    // in both the submenu title and the About title.
    auto menu = quillaberg::app_menu_description("Q&A", "0.1.4");
    ASSERT_TRUE(menu);
    auto titles = shown(*menu);
    EXPECT_EQ(titles[0].first, "QA");
    EXPECT_EQ(titles[0].second[0], "QA에 관하여");
}

TEST(AppMenu, ANameThatIsNotUtf8FailsTheWholeMenu)
{
    auto menu = quillaberg::app_menu_description("bad\xff", "0.1.4");
    ASSERT_FALSE(menu);
    // One invalid title makes app_menu_description return an error instead of a partial menu, with
    // this exact message.
    EXPECT_EQ(menu.error(), "the menu item title is not valid UTF-8");
}

} // namespace
