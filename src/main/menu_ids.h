// The ids of the program's own menu items, shared by the menu bar and the
// status-bar menu and compared exactly, letter case included.
#pragma once

#include <string_view>

namespace quillaberg::menu_ids {

inline constexpr std::string_view show = "show";
inline constexpr std::string_view check_update = "check-update";
inline constexpr std::string_view quit = "quit";
inline constexpr std::string_view reload = "reload";

} // namespace quillaberg::menu_ids
