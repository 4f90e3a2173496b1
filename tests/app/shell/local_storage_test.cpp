/*
 * Checks that a value stored by a web view can be read from its SQLite file, even while another
 * connection holds that file open. Each test builds a database under a temporary data folder, at
 * the path local_storage_file gives for an origin, and reads it back through
 * read_local_storage_item. Folder listings taken before and after the reads must match, so a
 * reader that leaves a file behind or changes a size fails.
 */
#include "app/shell/local_storage.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>

namespace fs = std::filesystem;
using quedra::app::shell::local_storage_file;
using quedra::app::shell::read_local_storage_item;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp writes the chosen name over the X's, so it needs a mutable string rather than a
        // literal.
        std::string pattern = (fs::temp_directory_path() / "quedra-storage-test-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// Pairs each name with its size, as in "a.localstorage:4096", so comparing two listings reveals
// added, removed or resized files, but not a rewrite of equal length.
std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string() + ":" + std::to_string(fs::file_size(e.path())));
    return names;
}

// A database laid out as WebKit keeps one, in write-ahead-log mode, with its
// values as UTF-16; the writer stays open so the rows live in the log only.
struct WebKitDatabase {
    sqlite3* db = nullptr;
    explicit WebKitDatabase(const fs::path& file) {
        fs::create_directories(file.parent_path());
        EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        // With automatic checkpoints off, no commit moves rows from the log into the main file
        // while this connection is open.
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;", nullptr, nullptr,
                     nullptr);
        sqlite3_exec(db,
                     "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT "
                     "NULL ON CONFLICT FAIL)",
                     nullptr, nullptr, nullptr);
    }
    void put(const std::string& key, const std::u16string& value) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO ItemTable VALUES (?1, ?2)", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        // The length is in bytes, two per UTF-16 unit: "ca" binds 4. An empty string still has a
        // non-null data pointer, so it binds a zero-length blob and passes NOT NULL.
        sqlite3_bind_blob(st, 2, value.data(), static_cast<int>(value.size() * 2),
                          SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
    }
    // Closing the last connection checkpoints the log into the main file and removes it.
    ~WebKitDatabase() { sqlite3_close(db); }
};

}  // namespace

TEST(LocalStorage, FileOfAnOrigin) {
    const struct {
        const char* origin;
        // An origin without a port gets 0 in its file name.
        const char* file;
    } rows[] = {
        {"quedra://localhost", "/d/localstorage/quedra_localhost_0.localstorage"},
        {"http://localhost:1420", "/d/localstorage/http_localhost_1420.localstorage"},
    };
    for (const auto& row : rows) EXPECT_EQ(local_storage_file("/d", row.origin), row.file);
}

TEST(LocalStorage, ReadsTheRecordStillInTheLogWithoutTouchingTheFolder) {
    TempDir data, scratch;
    const auto file = local_storage_file(data.path, "quedra://localhost");
    WebKitDatabase db(file);
    db.put("quedra.settings", u"{\"autoPrefix\":\"Año €\"}");
    db.put("quedra.locale", u"ca");
    db.put("quedra.empty", u"");
    // Without a log on disk, the reads below would not exercise rows that are missing from the
    // main file.
    ASSERT_TRUE(fs::exists(file.string() + "-wal"));
    const auto before = listing(file.parent_path());

    EXPECT_EQ(read_local_storage_item(file, "quedra.settings", scratch.path),
              "{\"autoPrefix\":\"Año €\"}");
    EXPECT_EQ(read_local_storage_item(file, "quedra.locale", scratch.path), "ca");
    // An empty stored value must stay distinct from an absent key, which gives nullopt.
    EXPECT_EQ(read_local_storage_item(file, "quedra.empty", scratch.path), "");
    EXPECT_EQ(read_local_storage_item(file, "quedra.none", scratch.path), std::nullopt);
    EXPECT_EQ(read_local_storage_item(data.path / "missing.localstorage", "quedra.settings",
                                      scratch.path),
              std::nullopt);

    EXPECT_EQ(listing(file.parent_path()), before);
    EXPECT_TRUE(fs::is_empty(scratch.path)) << "the copies are removed";
}

TEST(LocalStorage, WithoutRoomForACopyReadsTheDatabaseAloneAsItIs) {
    TempDir data;
    const auto file = local_storage_file(data.path, "quedra://localhost");
    {
        WebKitDatabase db(file);
        db.put("quedra.settings", u"{}");
    }  // closed: merged into the database
    const auto before = listing(file.parent_path());
    EXPECT_EQ(read_local_storage_item(file, "quedra.settings", data.path / "no-such-folder"), "{}");
    EXPECT_EQ(listing(file.parent_path()), before);
}
