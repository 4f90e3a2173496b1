// Where the CPU kernel modules are looked for, and the module loaded from the
// build tree by a test program.
#include "whisper/cpu_backend.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_env.hpp"

namespace fs = std::filesystem;
using quedra::whisper::cpu_module_folder;

TEST(CpuModuleFolder, InstalledFolderFirstThenTheBuildTreeNeverTheCurrentFolder) {
    quedra::testenv::TempDir dir;
    const fs::path root = dir.path();
    const fs::path prefix = root / "usr";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "lib/quedra-desktop");
    const fs::path build = root / "build";
    const fs::path modules = build / "bin";
    fs::create_directories(build / "src");
    fs::create_directories(root / "build-other/src");

    struct Case {
        const char* what;
        fs::path program;
        fs::path expected;
    };
    const Case cases[] = {
        {"installed", prefix / "bin/quedra-desktop", prefix / "lib/quedra-desktop"},
        {"in the build tree", build / "src/quedra-desktop", modules},
        {"deeper in the build tree", build / "tests/whisper/test_whisper", modules},
        // A sibling folder whose name starts like the build tree's is outside it.
        {"beside the build tree", root / "build-other/src/quedra-desktop",
         root / "build-other/lib/quedra-desktop"},
        {"through ..", build / "../elsewhere/quedra-desktop", root / "lib/quedra-desktop"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cpu_module_folder(c.program, build, modules), c.expected.lexically_normal())
            << c.what;
    }
    // An installed copy inside a build tree (cmake --install into it) uses
    // its own folder.
    fs::create_directories(build / "stage/bin");
    fs::create_directories(build / "stage/lib/quedra-desktop");
    EXPECT_EQ(cpu_module_folder(build / "stage/bin/quedra-desktop", build, modules),
              build / "stage/lib/quedra-desktop");
    // No build tree compiled in: only the installed folder.
    EXPECT_EQ(cpu_module_folder(build / "src/quedra-desktop", "", modules),
              build / "lib/quedra-desktop");
}

TEST(CpuBackend, LoadsAModuleOnceAndNamesIt) {
    ASSERT_TRUE(quedra::whisper::load_cpu_backend());
    const std::string module = quedra::whisper::cpu_backend_module();
    EXPECT_EQ(module.rfind("libggml-cpu", 0), 0u) << module;
    EXPECT_TRUE(module.ends_with(".so")) << module;
    EXPECT_TRUE(quedra::whisper::load_cpu_backend());
    EXPECT_EQ(quedra::whisper::cpu_backend_module(), module);
}
