// The web view's folders: where they are and how they are kept private.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/shell/storage_folders.hpp"
#include "support/test_env.hpp"

namespace quedra::app::shell {
namespace {

namespace fs = std::filesystem;

// lstat reports on a link itself instead of its target. The mask drops the file type and keeps the
// permission, set-id and sticky bits, so a 0644 file gives 0644.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The temporary stream is closed at the end of its statement. The mode is set afterwards because
// the one given at creation depends on the umask.
void make_file(const fs::path& path, unsigned mode) {
    std::ofstream(path) << "x";
    ::chmod(path.c_str(), mode);
}

TEST(StorageFolders, AreNamedByTheApplicationUnderTheDataAndCacheHomes) {
    testenv::ScopedEnv data("XDG_DATA_HOME", "/home/u/datos");
    testenv::ScopedEnv cache("XDG_CACHE_HOME", "/home/u/cache");
    EXPECT_EQ(web_data_folder(), fs::path("/home/u/datos/io.github.quedra.Desktop"));
    EXPECT_EQ(web_cache_folder(), fs::path("/home/u/cache/io.github.quedra.Desktop"));
}

TEST(StorageFolders, AFolderOpenToOthersIsClosedWithWhatItHolds) {
    testenv::TempDir dir;
    const fs::path folder = dir / "io.github.quedra.Desktop";
    const fs::path storage = folder / "localstorage";
    fs::create_directories(storage);
    ::chmod(folder.c_str(), 0755);
    ::chmod(storage.c_str(), 0775);
    // The files start with differing modes, 0644 and 0666, at a second level down, so the test
    // fails if only the top folder or its direct entries are tightened.
    make_file(storage / "quedra_localhost_0.localstorage", 0644);
    make_file(storage / "quedra_localhost_0.localstorage-wal", 0666);
    make_file(folder / "history.json", 0600);
    // A link to a file of someone else's is neither changed nor followed.
    const fs::path outside = dir / "outside";
    make_file(outside, 0644);
    fs::create_symlink(outside, folder / "link");

    // One call on the top folder must reach everything checked below: folders end at 0700 and
    // regular files at 0600.
    ASSERT_TRUE(make_private_folder(folder));
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(storage), 0700u);
    EXPECT_EQ(mode_of(storage / "quedra_localhost_0.localstorage"), 0600u);
    EXPECT_EQ(mode_of(storage / "quedra_localhost_0.localstorage-wal"), 0600u);
    EXPECT_EQ(mode_of(folder / "history.json"), 0600u);
    // chmod on a link's path changes the target, so an outside file still at 0644 shows that the
    // link was skipped.
    EXPECT_EQ(mode_of(outside), 0644u);
}

TEST(StorageFolders, AMissingFolderIsMadePrivateAndAPrivateOneIsLeftAsItIs) {
    testenv::TempDir dir;
    // The parent "data" does not exist yet either, so the call has to create both levels.
    const fs::path folder = dir / "data/io.github.quedra.Desktop";
    ASSERT_TRUE(make_private_folder(folder));
    EXPECT_EQ(mode_of(folder), 0700u);
    // Inside a private folder WebKit's own 0644 files are nobody else's to
    // reach; they are not walked at every start.
    make_file(folder / "later", 0644);
    ASSERT_TRUE(make_private_folder(folder));
    EXPECT_EQ(mode_of(folder / "later"), 0644u);
}

TEST(StorageFolders, AFolderThatCannotBeMadeSaysWhich) {
    testenv::TempDir dir;
    make_file(dir / "file", 0600);
    // A regular file stands where a parent folder is needed, so creation fails with ENOTDIR, whose
    // text ends the expected message. Permissions play no part, so the case also fails this way
    // for root.
    const auto made = make_private_folder(dir / "file/sub");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(),
              "no se pudo hacer privada la carpeta " + (dir / "file/sub") + ": Not a directory");
}

}  // namespace
}  // namespace quedra::app::shell
