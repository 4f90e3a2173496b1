// Which package owns a file, asked of this machine's real dpkg database.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "updater/package_owner.hpp"

namespace fs = std::filesystem;
using quedra::updater::owning_package;

namespace {

TEST(PackageOwner, NamesThePackageThatShippedTheFile) {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/quedra-owner-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    // The file really exists, so the empty answer comes from no package listing it, not from a
    // missing file.
    std::ofstream(dir / "quedra-desktop") << "not from a package";
    struct Case {
        const char* name;
        fs::path file;
        std::optional<std::string> package;
    } cases[] = {
        {"a file dpkg shipped", "/usr/bin/dpkg-query", "dpkg"},
        {"the same file by an unnormalised path", "/usr/bin/../bin/dpkg-query", "dpkg"},
        {"a file no package lists", dir / "quedra-desktop", std::nullopt},
        {"a glob that matches a packaged file is not that file", "/usr/bin/dpkg-quer*",
         std::nullopt},
        {"a relative path", "usr/bin/dpkg-query", std::nullopt},
        {"no path", "", std::nullopt},
    };
    for (const auto& c : cases) {
        // The path has to be absolute and is taken literally: "dpkg-quer*" must not find
        // dpkg-query as a pattern would.
        EXPECT_EQ(owning_package(c.file), c.package) << c.name;
    }
    fs::remove_all(dir);
}

TEST(PackageOwner, TheTestProgramIsNotPackaged) {
    // The test runs from its build output, which no package installed.
    EXPECT_EQ(quedra::updater::running_package(), std::nullopt);
}

}  // namespace
