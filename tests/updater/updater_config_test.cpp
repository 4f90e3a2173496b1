// The updater's pure parts: the endpoint, version order, the built-in key.
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "updater/updater.hpp"

using namespace quedra;
using ::testing::HasSubstr;
using updater::Options;

namespace {

TEST(UpdaterEndpoint, FillsTheFourPlaceholders) {
    Options o;
    // The endpoint ends in a slash, and the expected address has just one before "api". The arch
    // gains the "linux-" prefix, so "aarch64" becomes "linux-aarch64".
    o.endpoint = "https://updates.example.test/";
    o.arch = "aarch64";
    o.bundle_type = "bin";
    o.current_version = "0.0.14";
    EXPECT_EQ(updater::endpoint_url(o),
              "https://updates.example.test/api/updater/linux-aarch64/bin/0.0.14");
}

TEST(UpdaterVersions, SemanticVersionOrder) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"1.2.3", "0.0.14", 1},
        {"0.0.14", "0.0.14", 0},
        {"0.0.9", "0.0.14", -1},  // numbers, not text
        {"0.1.0", "0.0.99", 1},
        {"v1.0.0", "1.0.0", 0},
        {"1.0.0+build.7", "1.0.0", 0},  // build metadata has no say
        {"1.0.0-alpha", "1.0.0", -1},   // a pre-release comes before its release
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},  // numeric before alphanumeric
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-rc.1", "1.0.0-beta.11", 1},
        {"10000000000000000000000.0.0", "9.0.0", 1},  // larger than any integer type
    };
    for (const auto& c : cases) {
        auto r = updater::compare_versions(c.a, c.b);
        ASSERT_TRUE(r) << c.a << " vs " << c.b << ": " << r.error();
        // Only the sign of the result counts, so it is reduced to 1, 0 or -1 before comparing; a
        // result of 5 would pass as 1.
        EXPECT_EQ(*r > 0 ? 1 : (*r < 0 ? -1 : 0), c.order) << c.a << " vs " << c.b;
    }
    // Too few or too many numbers, a letter in place of a number, and an empty pre-release part
    // are errors, not versions that sort low.
    for (const char* bad : {"", "1.2", "1.2.3.4", "1.x.3", "1.2.3-", "1.2.3-a..b", "latest"}) {
        auto r = updater::compare_versions(bad, "0.0.14");
        ASSERT_FALSE(r) << bad;
        EXPECT_THAT(r.error(), HasSubstr("versión no válida"));
    }
}

TEST(UpdaterConfig, TheBuiltInKeyIsAMinisignPublicKeyFile) {
    std::string key = config::updater_pubkey;
    EXPECT_EQ(key.size(), 152u);
    gsize len = 0;
    guchar* raw = g_base64_decode(key.c_str(), &len);
    // The decoded bytes have no terminating zero, so the string is built with their length. 152
    // base64 characters give at most 114 bytes.
    std::string text(reinterpret_cast<char*>(raw), len);
    g_free(raw);
    EXPECT_THAT(text, ::testing::StartsWith("untrusted comment: minisign public key "));
    EXPECT_THAT(text, ::testing::HasSubstr("\nRW"));
}

// AppImage runtimes pass APPIMAGE and APPDIR to every program started from
// inside them: an update replaces the AppImage only when this program runs
// from that image's mount, never another application's image.
TEST(UpdaterTarget, AppImageOnlyWhenRunningInsideItsMount) {
    namespace fs = std::filesystem;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    // The process id keeps test runs at the same time from sharing this file.
    const fs::path image = fs::temp_directory_path() / ("Other-" + std::to_string(getpid()));
    // The test program's own directory plays the mount, so the last case counts as running inside
    // the image. "/" also contains the program, yet must not count as a mount.
    const std::string own_mount = self.parent_path().string();
    std::ofstream(image) << "another program";
    const struct {
        const char* name;
        const char* appdir;  // nullptr: unset
        fs::path target;
        const char* bundle;
    } cases[] = {
        {"APPIMAGE without APPDIR", nullptr, self, "bin"},
        {"APPIMAGE of an image mounted elsewhere", "/tmp/.mount_OtherXYZ", self, "bin"},
        {"APPDIR is the root", "/", self, "bin"},
        {"running inside the image's mount", own_mount.c_str(), image, "appimage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("APPIMAGE", image.c_str(), 1);
        if (c.appdir) {
            setenv("APPDIR", c.appdir, 1);
        } else {
            unsetenv("APPDIR");
        }
        // Options takes its defaults from the environment when constructed, so it has to be made
        // after the variables are set, and anew for each case.
        Options o;
        EXPECT_EQ(o.install_target, c.target);
        EXPECT_EQ(o.bundle_type, c.bundle);
    }
    // Left set, the variables would reach the defaults of any Options made later in this process.
    unsetenv("APPIMAGE");
    unsetenv("APPDIR");
    fs::remove(image);
}

}  // namespace
