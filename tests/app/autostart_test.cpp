// Start at login: the entry file's text and the Exec quoting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/autostart.hpp"

namespace fs = std::filesystem;
using namespace quedra::app;

// Checks the login entry from the quoting of a program's path up to the file on disk. The first
// test compares strings only; the other two point HOME at an empty temporary folder, call enable
// and read Quedra.desktop back from it. The environment belongs to the whole process, so both save
// HOME before changing it and set it again at the end, after the last call that looks up the
// entry.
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
    // Two escaping layers add up inside the quotes: the quote in a"b first becomes \", then that
    // backslash is doubled, which gives \\". A single backslash therefore ends as four. A percent
    // sign is doubled but asks for no quotes, while a semicolon asks for quotes and no escape.
    for (auto [path, value] : rows) EXPECT_EQ(autostart::exec_value(path), value) << path;
}

TEST(Autostart, EnableWritesTheEntryAndDisableRemovesIt) {
    fs::path home = fs::temp_directory_path() / ("quedra-autostart-" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    const char* old_home = getenv("HOME");
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    std::string saved = old_home ? old_home : "";
    setenv("HOME", home.c_str(), 1);

    EXPECT_FALSE(autostart::is_enabled());
    ASSERT_TRUE(autostart::enable("/opt/quedra/quedra-desktop"));  // creates .config/autostart
    auto path = home / ".config/autostart/Quedra.desktop";
    EXPECT_EQ(autostart::entry_path(), path);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // The whole file is compared byte for byte, including the space after the Exec value.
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

// The page's sync calls enable whenever start at login is wanted: an entry
// that starts another program (an AppImage's former mount) is rewritten for
// this one, and the entry of an AppImage names the image, not its mount.
TEST(Autostart, EnableRewritesAnEntryForAnotherProgramAndNamesTheAppImage) {
    fs::path home = fs::temp_directory_path() / ("quedra-autostart2-" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home / ".config/autostart");
    const char* old_home = getenv("HOME");
    std::string saved = old_home ? old_home : "";
    setenv("HOME", home.c_str(), 1);
    auto entry = home / ".config/autostart/Quedra.desktop";
    // Opens the entry again on each call, so it sees what the latest enable wrote. An absent file
    // or one without an Exec line gives an empty string, which matches no case.
    auto exec_line = [&] {
        std::ifstream in(entry);
        std::string line;
        while (std::getline(in, line)) {
            if (line.starts_with("Exec=")) return line;
        }
        return std::string();
    };
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path image = home / "Quedra-x86_64.AppImage";
    std::ofstream(image) << "image";

    const struct {
        const char* name;
        const char* appimage;
        std::string appdir;
        std::string exec;
    } cases[] = {
        {"plain executable", nullptr, "", "Exec=" + self.string() + " "},
        {"running inside the AppImage's mount", image.c_str(), self.parent_path().string(),
         "Exec=" + image.string() + " "},
        {"APPIMAGE of another program", image.c_str(), (home / "mount").string(),
         "Exec=" + self.string() + " "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same outdated entry; the temporary stream closes at the end of
        // the statement, so the text is on disk before enable reads it.
        std::ofstream(entry) << "[Desktop Entry]\nExec=/tmp/.mount_QuedraOld/quedra-desktop \n";
        if (c.appimage) {
            setenv("APPIMAGE", c.appimage, 1);
            setenv("APPDIR", c.appdir.c_str(), 1);
        } else {
            unsetenv("APPIMAGE");
            unsetenv("APPDIR");
        }
        ASSERT_TRUE(autostart::enable());
        EXPECT_EQ(exec_line(), c.exec);
        // Equal write times around the second call show that an entry which already names the
        // right program is not written again.
        const auto written = fs::last_write_time(entry);
        ASSERT_TRUE(autostart::enable());  // current already: left alone
        EXPECT_EQ(fs::last_write_time(entry), written);
    }
    unsetenv("APPIMAGE");
    unsetenv("APPDIR");
    setenv("HOME", saved.c_str(), 1);
    fs::remove_all(home);
}
