// The program's own arguments: the app runs, or a compositor binding's
// `--ptt press|release` is handed over, or the use is wrong.
#include <gtest/gtest.h>

#include "app/command_line.hpp"

namespace quedra::app {
namespace {

TEST(ParseCommandLine, RunsHandsOverOrRefuses) {
    using Mode = CommandLine::Mode;
    const struct {
        const char* name;
        std::vector<std::string_view> args;
        Mode mode;
        std::string action;
    } rows[] = {
        // valid input
        {"no arguments", {}, Mode::run, ""},
        {"WebDriver's own argument", {"--automation"}, Mode::run, ""},
        {"press", {"--ptt", "press"}, Mode::ptt, "ptt-press"},
        {"release", {"--ptt", "release"}, Mode::ptt, "ptt-release"},
        // invalid input – should fail
        {"no word", {"--ptt"}, Mode::usage_error, ""},
        {"another word", {"--ptt", "toggle"}, Mode::usage_error, ""},
        {"a word in capitals", {"--ptt", "PRESS"}, Mode::usage_error, ""},
        {"joined with =", {"--ptt=press"}, Mode::usage_error, ""},
        {"one word too many", {"--ptt", "press", "release"}, Mode::usage_error, ""},
        {"something before", {"--automation", "--ptt", "press"}, Mode::usage_error, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto parsed = parse_command_line(row.args);
        EXPECT_EQ(parsed.mode, row.mode);
        EXPECT_EQ(parsed.action, row.action);
    }
}

}  // namespace
}  // namespace quedra::app
