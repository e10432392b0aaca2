/*
 * Parametrized cases for deciding the launch mode from the process's argument list. Only an exact
 * later argument counts: "--autostart" yields Autostart, and "-Embedding" yields Embedding and
 * wins over autostart in either order. The first element is the program path and is never read as
 * a flag. A change of case, an added value, blanks, a prefix, an embedded NUL or non-UTF-8 bytes
 * leaves Normal.
 */
#include <gtest/gtest.h>

#include "src/main/launch_mode.h"

using quillaberg::LaunchMode;

namespace {

struct LaunchCase {
    const char* name;
    std::vector<std::string> arguments;
    LaunchMode mode;
};

// Deriving from TestWithParam makes each LaunchCase below one instance of the test.
class LaunchModeTest : public testing::TestWithParam<LaunchCase> { };

TEST_P(LaunchModeTest, DecidesFromExactArguments)
{
    const auto& c = GetParam();
    EXPECT_EQ(quillaberg::launch_mode_from_arguments(c.arguments), c.mode);
    // A second launch with the same arguments shows the window only when it would start Normal.
    EXPECT_EQ(quillaberg::second_launch_shows_window(c.arguments), c.mode == LaunchMode::Normal);
}

// Inserting the bytes between "--auto" and "start" gives an argument that is neither valid UTF-8
// nor equal to "--autostart", and such an argument must leave the mode Normal.
const std::string not_utf8 = std::string("--auto\xff\xfestart");

// The final lambda names each instance after its name field, so the names must be unique and made
// only of letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Arguments, LaunchModeTest,
    testing::Values(LaunchCase { "program_path_only", { "/app/quillaberg" }, LaunchMode::Normal },
        LaunchCase { "no_arguments_at_all", {}, LaunchMode::Normal },
        LaunchCase { "autostart", { "quillaberg", "--autostart" }, LaunchMode::Autostart },
        LaunchCase { "embedding", { "quillaberg", "-Embedding" }, LaunchMode::Embedding },
        LaunchCase { "embedding_then_autostart", { "quillaberg", "-Embedding", "--autostart" }, LaunchMode::Embedding },
        LaunchCase { "autostart_then_embedding", { "quillaberg", "--autostart", "-Embedding" }, LaunchMode::Embedding },
        LaunchCase { "autostart_in_capitals", { "quillaberg", "--AUTOSTART" }, LaunchMode::Normal },
        LaunchCase { "autostart_with_value", { "quillaberg", "--autostart=1" }, LaunchMode::Normal },
        LaunchCase { "embedding_lower_case", { "quillaberg", "-embedding" }, LaunchMode::Normal },
        LaunchCase { "autostart_leading_blank", { "quillaberg", " --autostart" }, LaunchMode::Normal },
        LaunchCase { "autostart_trailing_blank", { "quillaberg", "--autostart " }, LaunchMode::Normal },
        LaunchCase { "autostart_prefix", { "quillaberg", "--auto" }, LaunchMode::Normal },
        LaunchCase { "program_path_is_autostart", { "--autostart" }, LaunchMode::Normal },
        LaunchCase { "program_path_is_embedding", { "-Embedding" }, LaunchMode::Normal },
        LaunchCase { "others_around_autostart", { "q", "--x", "--autostart", "file.txt" }, LaunchMode::Autostart },
        LaunchCase { "others_around_embedding", { "q", "a", "-Embedding", "b" }, LaunchMode::Embedding },
        LaunchCase { "not_utf8", { "q", not_utf8, std::string("\xc3\x28") }, LaunchMode::Normal },
        LaunchCase { "empty_argument", { "q", "" }, LaunchMode::Normal },
        LaunchCase { "embedded_nul_is_not_a_match", { "q", std::string("--autostart\0x", 13) }, LaunchMode::Normal }),
    [](const testing::TestParamInfo<LaunchCase>& info) { return std::string(info.param.name); });

} // namespace
