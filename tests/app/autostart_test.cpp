// Start at login: the entry file's text and the Exec quoting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/autostart.hpp"

namespace fs = std::filesystem;
using namespace quedra::app;

TEST(Autostart, ExecValue) {
    const std::pair<const char*, const char*> rows[] = {
        {"/usr/bin/quedra-desktop", "/usr/bin/quedra-desktop"},
        {"/opt/Quedra_0.0.14/quedra-desktop", "/opt/Quedra_0.0.14/quedra-desktop"},
        {"/home/ana/Mis Apps/quedra-desktop", R"("/home/ana/Mis Apps/quedra-desktop")"},
        {"/home/x/a\"b", R"("/home/x/a\\"b")"},
        {"/home/x/$HOME`id`", R"("/home/x/\\$HOME\\`id\\`")"},
        {"/home/x/back\\slash", R"("/home/x/back\\\\slash")"},
        {"/home/x/100%", "/home/x/100%%"},
        {"/home/x/a;b", R"("/home/x/a;b")"},
    };
    for (auto [path, value] : rows) EXPECT_EQ(autostart::exec_value(path), value) << path;
}

TEST(Autostart, EnableWritesTheEntryAndDisableRemovesIt) {
    fs::path home = fs::temp_directory_path() / ("quedra-autostart-" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    const char* old_home = getenv("HOME");
    std::string saved = old_home ? old_home : "";
    setenv("HOME", home.c_str(), 1);

    EXPECT_FALSE(autostart::is_enabled());
    ASSERT_TRUE(autostart::enable("/opt/quedra/quedra-desktop"));  // creates .config/autostart
    auto path = home / ".config/autostart/Quedra.desktop";
    EXPECT_EQ(autostart::entry_path(), path);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(),
              "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Quedra\n"
              "Comment=Quedrastartup script\nExec=/opt/quedra/quedra-desktop \n"
              "StartupNotify=false\nTerminal=false\n");
    EXPECT_TRUE(autostart::is_enabled());
    EXPECT_TRUE(autostart::disable());
    EXPECT_FALSE(autostart::is_enabled());
    EXPECT_TRUE(autostart::disable());  // already gone: nothing to do

    setenv("HOME", saved.c_str(), 1);
    fs::remove_all(home);
}
