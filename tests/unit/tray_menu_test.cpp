/*
 * Checks the tray menu that tray_menu_description builds from an application name: which entries
 * it has, their order and ids, how the first title is made from the name, and failure for a name
 * that is not UTF-8. The `entries` helper flattens each item into a kind, an id and a title, and
 * it also expects every custom item to be enabled.
 */
#include "src/main/tray.h"

#include <gtest/gtest.h>

namespace {

struct Entry {
    std::string kind;
    std::string id;
    std::string title;
};

std::vector<Entry> entries(const platform::Menu& menu)
{
    std::vector<Entry> out;
    for (const auto& item : menu.items) {
        if (const auto* custom = std::get_if<platform::CustomMenuItem>(&item.kind)) {
            EXPECT_TRUE(custom->enabled) << custom->id;
            out.push_back({ "custom", custom->id, custom->title });
        } else if (std::holds_alternative<platform::MenuSeparator>(item.kind)) {
            out.push_back({ "separator", "", "" });
        } else {
            // Any other alternative, such as a predefined item or a submenu, becomes "other", and
            // that fails the comparison with the expected list.
            out.push_back({ "other", "", "" });
        }
    }
    return out;
}

TEST(TrayMenuDescription, FourEntriesInOrder)
{
    auto menu = quillaberg::tray_menu_description("Quillaberg");
    ASSERT_TRUE(menu) << menu.error();
    const auto got = entries(*menu);
    ASSERT_EQ(got.size(), 4u);
    const Entry expected[] = {
        { "custom", "show", "Quillaberg 열기" },
        { "custom", "check-update", "업데이트 확인…" },
        { "separator", "", "" },
        { "custom", "quit", "종료" },
    };
    // Every field of every entry is compared, and the index is named on failure. The check after
    // the loop pins the second title at 12 + 1 + 6 + 3 = 22 bytes: four three-byte syllables, a
    // space, two more syllables and one three-byte U+2026.
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, expected[i].kind) << i;
        EXPECT_EQ(got[i].id, expected[i].id) << i;
        EXPECT_EQ(got[i].title, expected[i].title) << i;
    }
    // One U+2026, not three full stops.
    EXPECT_EQ(got[1].title.size(), 22u);
}

TEST(TrayMenuDescription, FirstEntryIsTheNameASpaceAndTheWord)
{
    const std::pair<std::string, std::string> cases[] = {
        { "Quillaberg", "Quillaberg 열기" },
        { "quillaberg-desktop", "quillaberg-desktop 열기" },
        { "큇라", "큇라 열기" },
        { "A B", "A B 열기" },
        { "", " 열기" },
    };
    for (const auto& [name, title] : cases) {
        auto menu = quillaberg::tray_menu_description(name);
        ASSERT_TRUE(menu) << name;
        // The first title is the name, then a space, then a fixed word; an empty name leaves a
        // leading space. std::get throws if the first item is not a custom one.
        EXPECT_EQ(std::get<platform::CustomMenuItem>(menu->items.front().kind).title, title);
    }
}

TEST(TrayMenuDescription, ANameThatIsNotUtf8FailsTheMenu)
{
    auto menu = quillaberg::tray_menu_description("Quill\xff");
    EXPECT_FALSE(menu);
}

} // namespace
