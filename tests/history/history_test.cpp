/*
 * Tests the dictation history through functions that take the path of a JSON file and answer with
 * a listing or an error. What they keep lives in that file, so a typical test adds entries and
 * then reads them back with a fresh listing, or parses the file itself. A second fixture builds on
 * the first and adds recordings: they start in a runtime folder and move beside the history, with
 * the XDG variables set so that both folders belong to the test. Tests that mount a file system
 * first run themselves again in a child process. Table tests share one history file, so their
 * rounds clear or rebuild it.
 */
#include "history/history.hpp"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "audio/recording_file.hpp"
#include "support/test_env.hpp"
#include "sys/process.hpp"

namespace quedra::history {
namespace {

namespace fs = std::filesystem;

// gtest makes a new fixture for each test, so each one starts with an empty home. `home` must stay
// declared before `file`, whose path is built from it. The app's folder is not created here:
// adding an entry makes it, and tests that write the file by hand have to create it first.
class History : public ::testing::Test {
  protected:
    testenv::TempDir home;
    fs::path file = fs::path(home.path()) / "io.github.quedra.Desktop" / "history.json";

    // Sets no time, yet entries come back with one, as the first test checks.
    static Entry entry(const std::string& text) {
        Entry e;
        e.text = text;
        e.duration_seconds = 3;
        e.model = "small";
        e.language = "es";
        return e;
    }

    // Reads the file anew on each call and gives the texts newest first. A failed read marks the
    // test as failed and gives an empty list, so an expected empty history cannot pass by way of
    // an error.
    std::vector<std::string> texts() {
        auto listing = list_history(file);
        EXPECT_TRUE(listing) << listing.error();
        std::vector<std::string> out;
        if (listing) {
            for (const auto& e : listing->entries) out.push_back(e.text);
        }
        return out;
    }

    // Adds from `from` up to but not including `to`: 0 and 3 give t0, t1 and t2, with t2 the
    // newest. A failed ASSERT leaves only this helper, not the test that called it.
    void add_texts(int from, int to, std::uint32_t limit) {
        for (int i = from; i < to; ++i) {
            auto r = add_to_history(file, entry("t" + std::to_string(i)), limit);
            ASSERT_TRUE(r) << r.error();
        }
    }

    // The list includes the history file itself. It throws when the folder does not exist, so
    // something must have been added before.
    std::vector<fs::path> files_beside() {
        std::vector<fs::path> out;
        for (const auto& f : fs::directory_iterator(file.parent_path())) out.push_back(f.path());
        return out;
    }
};

TEST_F(History, EntriesComeBackNewestFirstWithEverything) {
    Entry first = entry("Hola, ¿qué tal? 😀");
    first.duration_seconds = 7;
    first.model = "large-v3";
    first.language = "";
    ASSERT_TRUE(add_to_history(file, first, 50));
    ASSERT_TRUE(add_to_history(file, entry("segundo\nen dos líneas"), 50));
    auto third = add_to_history(file, entry("tercero"), 50);
    ASSERT_TRUE(third) << third.error();

    // The answer of the add is the whole history, as a fresh read gives it.
    auto listing = list_history(file);
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->entries.size(), 3u);
    EXPECT_EQ(third->entries.size(), 3u);
    EXPECT_EQ(texts(),
              (std::vector<std::string>{"tercero", "segundo\nen dos líneas", "Hola, ¿qué tal? 😀"}));
    const Entry& oldest = listing->entries[2];
    EXPECT_EQ(oldest.duration_seconds, 7u);
    EXPECT_EQ(oldest.model, "large-v3");
    EXPECT_EQ(oldest.language, "");
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // Equal times are allowed because two adds can fall within the same millisecond; the order of
    // the entries does not rest on the times being different.
    EXPECT_GE(listing->entries[0].at_ms, listing->entries[1].at_ms);
    EXPECT_GE(listing->entries[1].at_ms, oldest.at_ms);
    // A whole minute of room, so that a slow machine does not fail the test.
    EXPECT_LE(now - oldest.at_ms, 60'000);
    EXPECT_FALSE(listing->moved_aside);

    // The page's form.
    auto page = listing_json(*listing);
    // Index 2 is the entry added first, since the page gets the entries newest first too.
    EXPECT_EQ(page["entries"][2]["text"], "Hola, ¿qué tal? 😀");
    EXPECT_EQ(page["entries"][2]["durationSeconds"], 7);
    EXPECT_TRUE(page["movedAside"].is_null());
}

// Reading must not create the file: a missing file is an empty history, not an error.
TEST_F(History, NoFileYetIsAnEmptyHistory) {
    EXPECT_TRUE(texts().empty());
    EXPECT_FALSE(fs::exists(file));
}

// The numbers in the texts tell which entries survived. With 53 adds at a limit of 50, t0 to t52
// are written and t52 down to t3 remain. With 60 adds cut from 500 to 50, t59 down to t10 remain.
TEST_F(History, RetentionKeepsTheNewest) {
    const struct {
        const char* name;
        std::uint32_t limit_while_adding;
        int adds;
        std::optional<std::uint32_t> new_limit;
        std::size_t kept;
    } cases[] = {
        {"adding past 50 drops the oldest", 50, 53, std::nullopt, 50},
        {"500 keeps 60", 500, 60, std::nullopt, 60},
        {"500 down to 50 trims at once", 500, 60, 50, 50},
        {"50 up to 500 keeps what there is", 50, 20, 500, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what the round before left. In the first round there is no file yet, so this also
        // requires that clearing an empty history succeeds.
        ASSERT_TRUE(clear_history(file));
        add_texts(0, c.adds, c.limit_while_adding);
        if (c.new_limit) {
            // A new limit is applied to the stored entries right here, without waiting for the
            // next add; raising it from 50 to 500 must drop nothing.
            ASSERT_TRUE(set_history_limit(file, *c.new_limit));
        }
        auto kept = texts();
        ASSERT_EQ(kept.size(), c.kept);
        EXPECT_EQ(kept.front(), "t" + std::to_string(c.adds - 1));
        // The oldest kept number is the adds less the kept ones: 53 - 50 = 3, so t3.
        EXPECT_EQ(kept.back(), "t" + std::to_string(c.adds - static_cast<int>(c.kept)));
    }
}

// Limit 0 means that no history is kept. All three calls must remove the file itself, not leave
// one with an empty list, and the entry passed with limit 0 must not be stored.
TEST_F(History, OffAndClearDeleteWhatWasKept) {
    const struct {
        const char* name;
        std::function<Result<Listing>()> call;
    } cases[] = {
        {"turning retention off", [&] { return set_history_limit(file, 0); }},
        {"a dictation while off", [&] { return add_to_history(file, entry("no"), 0); }},
        {"Borrar historial", [&] { return clear_history(file); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled again in each round, because the call of the round before deleted everything.
        add_texts(0, 5, 50);
        ASSERT_TRUE(fs::exists(file));
        auto r = c.call();
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->entries.empty());
        EXPECT_FALSE(fs::exists(file));
        EXPECT_TRUE(texts().empty());
    }
}

// 500 is the highest limit taken. A refused call must change nothing: the entry "x" is not added
// and the two older ones are neither trimmed nor deleted, which the count of 2 at the end shows.
TEST_F(History, LimitAbove500IsRefused) {
    add_texts(0, 2, 50);
    EXPECT_EQ(add_to_history(file, entry("x"), 501).error(),
              "historial: límite 501 fuera de rango (0 a 500)");
    EXPECT_FALSE(set_history_limit(file, 4000));
    EXPECT_EQ(texts().size(), 2u);
}

// Each call reads the file afresh, so what a later start of the app sees is
// exactly what is on disk: a private file, no temporary left beside it.
TEST_F(History, TheFileIsAllThereIsAndIsWrittenWhole) {
    add_texts(0, 3, 50);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions: read
    // and write for the owner and nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Compares the whole folder, so a temporary file left by a write would fail here.
    EXPECT_EQ(files_beside(), std::vector<fs::path>{file});

    const std::string on_disk = testenv::read_file(file);
    auto doc = nlohmann::json::parse(on_disk);
    EXPECT_EQ(doc["version"], 1);
    EXPECT_EQ(doc["entries"].size(), 3u);
    // A copy of the file in another data folder is the same history.
    testenv::TempDir other;
    // The copy lies under another folder and is read by its path alone, so nothing in the content
    // may depend on where it was written.
    const fs::path copy = fs::path(other.path()) / "history.json";
    testenv::write_file(copy, on_disk);
    auto again = list_history(copy);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->entries.size(), 3u);
    EXPECT_EQ(again->entries[0].text, "t2");
}

// Damage covers more than broken JSON: a valid document of the wrong shape, a missing member, a
// value out of range and a file of no bytes are treated alike. For each, the add succeeds, the old
// bytes are kept under another name, and the answer carries that name.
TEST_F(History, ADamagedFileIsMovedAsideAndReported) {
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"not JSON", "\x01\x02garbage"},
        {"cut short mid-write", R"({"version":1,"entries":[{"at":1,"text":"ho)"},
        {"an array, not a history", R"([1,2,3])"},
        {"an entry without its text",
         R"({"version":1,"entries":[{"at":1,"durationSeconds":2,"model":"small","language":"es"}]})"},
        {"a negative duration",
         R"({"version":1,"entries":[{"at":1,"text":"a","durationSeconds":-2,"model":"small","language":"es"}]})"},
        {"empty file", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the files moved aside in the round before, along with the history, so each round
        // starts from an empty home.
        for (const auto& f : fs::directory_iterator(home.path())) fs::remove_all(f.path());
        fs::create_directories(file.parent_path());
        testenv::write_file(file, c.content);

        // Adding to a damaged history starts a new one and says where the
        // old file went; nothing of the old content is lost.
        auto r = add_to_history(file, entry("nuevo"), 50);
        ASSERT_TRUE(r) << r.error();
        ASSERT_TRUE(r->moved_aside);
        EXPECT_EQ(r->moved_aside->parent_path(), file.parent_path());
        // rfind with position 0 can match only at the start, so this checks the prefix and leaves
        // the rest of the name open.
        EXPECT_EQ(r->moved_aside->filename().string().rfind("history.json.damaged-", 0), 0u);
        EXPECT_EQ(testenv::read_file(*r->moved_aside), c.content);
        // The file now in place holds only the new entry; nothing is salvaged from the damaged
        // one.
        EXPECT_EQ(texts(), std::vector<std::string>{"nuevo"});
        EXPECT_EQ(listing_json(*r)["movedAside"], r->moved_aside->string());

        // A second damage in the same second gets its own name.
        testenv::write_file(file, c.content);
        // A listing moves a damaged file aside as well, but unlike an add it writes no new file,
        // so the path is free afterwards. The name must differ from the first one, or the earlier
        // copy would be overwritten.
        auto listed = list_history(file);
        ASSERT_TRUE(listed);
        ASSERT_TRUE(listed->moved_aside);
        EXPECT_NE(*listed->moved_aside, *r->moved_aside);
        EXPECT_TRUE(listed->entries.empty());
        EXPECT_FALSE(fs::exists(file));
    }
}

TEST_F(History, AnUnreadableFileIsAnErrorAndStaysWhereItIs) {
    // Permission bits do not stop root, so the read would succeed and there would be no error to
    // check.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    add_texts(0, 1, 50);
    ::chmod(file.c_str(), 0);
    // A file that cannot be read is not taken for a damaged one: its content is unknown and may be
    // sound, so the call reports an error and moves nothing.
    auto r = list_history(file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("historial: no se puede leer " + file.string(), 0), 0u) << r.error();
    EXPECT_TRUE(fs::exists(file));
}

// Each add reads the file, changes the list and writes it back, so two adds running across each
// other could lose an entry. Six threads add ten texts each, t0 to t59 without overlap, and the
// limit of 500 trims none, so all 60 must be there.
TEST_F(History, ConcurrentAddsAreAllKept) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] { add_texts(t * 10, t * 10 + 10, 500); });
    }
    for (auto& t : threads) t.join();
    auto kept = texts();
    EXPECT_EQ(kept.size(), 60u);
    std::sort(kept.begin(), kept.end());
    // unique needs sorted input to bring equal texts together; it returns the end only when there
    // were no duplicates.
    EXPECT_EQ(std::unique(kept.begin(), kept.end()), kept.end());
}

// An empty XDG_DATA_HOME counts as unset and falls back to the folder under HOME. With neither
// variable there is no path at all, which with_history_file turns into an error.
TEST_F(History, TheFileLivesInTheAppsDataFolder) {
    const struct {
        std::optional<std::string> xdg_data_home;
        std::optional<std::string> home_dir;
        std::optional<fs::path> expected;
    } cases[] = {
        {"/data", "/home/ana", fs::path("/data/io.github.quedra.Desktop/history.json")},
        {"", "/home/ana", fs::path("/home/ana/.local/share/io.github.quedra.Desktop/history.json")},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Both variables are put back at the end of each round; nullopt stands for a variable that
        // is not set.
        testenv::ScopedEnv data("XDG_DATA_HOME", c.xdg_data_home);
        testenv::ScopedEnv h("HOME", c.home_dir);
        EXPECT_EQ(history_file(), c.expected);
    }
    testenv::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    testenv::ScopedEnv h("HOME", std::nullopt);
    EXPECT_EQ(with_history_file([](const fs::path& f) { return list_history(f); }).error(),
              "historial: no hay carpeta de datos (ni XDG_DATA_HOME ni HOME)");
}

// A dictation whose recognition failed: an entry without text that keeps
// its take for a retry. Takes are made in a session's runtime folder of the
// test's own; kept ones move to the data folder.
class KeptTakes : public History {
  protected:
    // Declared before the variable that points at it: the path is needed to set the variable, and
    // on the way out the variable is put back before the folder goes.
    testenv::TempDir session;  // mkdtemp: private, as a session's runtime folder
    testenv::ScopedEnv runtime{"XDG_RUNTIME_DIR", session.path()};
    // Functions that find the history without being given a path, such as keeps_take(), thereby
    // reach the same file as `file`.
    testenv::ScopedEnv data{"XDG_DATA_HOME", home.path()};
    const std::string kept_dir = home / "io.github.quedra.Desktop/takes";
    // Paths to discard after the test, both where a take was made and where it was kept.
    std::vector<std::string> made;

    // Gives the path of a new take in the current runtime folder. If none can be made the test is
    // marked as failed and the path is empty.
    std::string new_take() {
        auto take = audio::new_take_file();
        EXPECT_TRUE(take) << take.error();
        made.push_back(take ? *take : "");
        return made.back();
    }
    // A failed dictation has no text; the path of its take and the reason stand in its place.
    Entry failed(const std::string& take) {
        Entry e = entry("");
        e.take = take;
        e.error = "error HTTP descargando modelo: Connection refused";
        return e;
    }
    // Keeps a new take as a failed dictation; where the entry says it is.
    std::string keep_new_take(std::uint32_t limit = 50) {
        // The entry just added is the first one. Its path is the one to use from here on, since
        // the take has normally moved out of the runtime folder by now.
        auto r = add_to_history(file, failed(new_take()), limit);
        EXPECT_TRUE(r) << r.error();
        if (!r || r->entries.empty()) return "";
        made.push_back(r->entries.front().take);
        return made.back();
    }
    // Some of these takes were moved or deleted during the test, so the results are ignored.
    void TearDown() override {
        for (const auto& take : made) (void)audio::discard_take(take);
    }
};

// Mounting a small tmpfs needs a private mount namespace, so such a test
// runs itself again under unshare(1). `inside`: this is that run; `ran`: it
// ran there and its outcome is checked; `refused`: no namespace here (not
// root), said as SKIPPED, and the test does what it can without one.
enum class MountNamespace { inside, ran, refused };

// Called at the top of a test with that test's full gtest name. The outer run starts the same
// binary under unshare with a marker in the environment and a filter for this one test; the inner
// run sees the marker and goes on to the cases. Private propagation keeps its mounts from showing
// outside.
MountNamespace mount_namespace(const std::string& test) {
    const char* inner = "QUEDRA_TEST_IN_MOUNT_NAMESPACE";
    // The marker is what ends the recursion: without it the inner run would start yet another one.
    if (std::getenv(inner) != nullptr) return MountNamespace::inside;
    testenv::ScopedEnv marked(inner, "1");
    const std::string self = fs::read_symlink("/proc/self/exe");
    auto run = sys::run(
        {"unshare", "--mount", "--propagation", "private", self, "--gtest_filter=" + test});
    EXPECT_TRUE(run) << run.error();
    // The failure is already recorded above; `ran` makes the caller return without trying its
    // cases here.
    if (!run) return MountNamespace::ran;
    // Only unshare's own message counts as a refusal. A test that fails inside also ends with an
    // error status, and that must be reported as a failure below, not as skipped.
    if (!run->status.success() && run->error_text().find("unshare failed") != std::string::npos) {
        std::printf("SKIPPED (tmpfs cases): no private mount namespace here: %s\n",
                    run->error_text().c_str());
        return MountNamespace::refused;
    }
    EXPECT_TRUE(run->status.success()) << run->output << run->error_text();
    // The exit status alone is not enough: gtest also ends with success when the filter matches no
    // test, for example after a test was renamed without changing the name passed in.
    EXPECT_NE(run->output.find("[  PASSED  ] 1 test"), std::string::npos) << run->output;
    std::fputs(run->output.c_str(), stdout);
    return MountNamespace::ran;
}

// With the error code a missing folder gives an empty list instead of throwing. Directory order is
// not defined, so the names are sorted for comparison.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// lstat looks at a link itself and not at its target, and the mask keeps the set-id and sticky
// bits, so a mode of 0600 is matched exactly.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The session's runtime folder is in memory and goes at logout: a kept take
// moves into the data folder, whole, and is still there for Retry and
// Delete once the runtime folder is gone.
TEST_F(KeptTakes, MoveToTheDataFolderAndOutliveTheSession) {
    const auto where = mount_namespace("KeptTakes.MoveToTheDataFolderAndOutliveTheSession");
    // The inner run has gone through every case. After a refusal the test carries on here with the
    // cases that need no mount.
    if (where == MountNamespace::ran) return;
    // 100,004 bytes, which fit in the 1 MB tmpfs mounted below.
    const std::string sound = "RIFF" + std::string(100000, '\x7f');
    const struct {
        const char* name;
        bool in_memory;  // the runtime folder on a tmpfs of its own: a copy, not a rename
    } cases[] = {{"the runtime folder on the data folder's file system", false},
                 {"the runtime folder in memory, as a session's", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.in_memory && where != MountNamespace::inside) {
            std::printf("SKIPPED: %s\n", c.name);
            continue;
        }
        // A runtime folder for this round alone, used instead of the fixture's so that it can be
        // mounted, emptied and unmounted.
        testenv::TempDir login;
        if (c.in_memory) {
            ASSERT_EQ(::mount("tmpfs", login.path().c_str(), "tmpfs", 0, "size=1m,mode=0700"), 0)
                << std::strerror(errno);
        }
        // Declared outside the block because the kept path is checked again after the session in
        // it has ended.
        std::string take, kept;
        {
            testenv::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", login.path());
            take = new_take();
            testenv::write_file(take, sound, 0600);
            ASSERT_EQ(fs::path(take).parent_path(), login / "quedra");
            auto r = add_to_history(file, failed(take), 50);
            ASSERT_TRUE(r) << r.error();
            kept = r->entries.at(0).take;
            made.push_back(kept);
            struct stat from {
            }, to{};
            ASSERT_EQ(::stat(login.path().c_str(), &from), 0);
            ASSERT_EQ(::stat(kept_dir.c_str(), &to), 0);
            // Proves that each round tests what it says. rename(2) cannot cross file systems, so
            // different devices force a copy; were they the same, the second case would only
            // repeat the first.
            EXPECT_EQ(from.st_dev != to.st_dev, c.in_memory);

            EXPECT_EQ(fs::path(kept).parent_path(), kept_dir);
            EXPECT_TRUE(audio::is_take_file(kept)) << kept;
            // The instance's id stays in the name: "take-<id>-".
            EXPECT_EQ(fs::path(kept).filename().string().substr(0, 12),
                      fs::path(take).filename().string().substr(0, 12));
            EXPECT_FALSE(fs::exists(take)) << "moved, not copied and left";
            EXPECT_EQ(testenv::read_file(kept), sound);
            EXPECT_EQ(mode_of(kept_dir), 0700u);
            EXPECT_EQ(mode_of(kept), 0600u);
            // A move made by copying could leave a partial or temporary file behind; the take must
            // be the only name in the folder.
            EXPECT_EQ(names_in(kept_dir), std::vector<std::string>{fs::path(kept).filename()})
                << "nothing else left in the kept folder";
            // Read from the file itself, since the path has to survive on disk and not only in the
            // answer of the add.
            EXPECT_EQ(nlohmann::json::parse(testenv::read_file(file))["entries"][0]["take"], kept);

            // Logout: the runtime folder goes with everything in it.
            audio::release_take_folder();
            fs::remove_all(login / "quedra");
            if (c.in_memory) {
                ASSERT_EQ(::umount(login.path().c_str()), 0) << std::strerror(errno);
            }
        }
        // The next session lists it whole; Retry (then its removal once
        // delivered) and Delete find it.
        auto listed = list_history(file);
        ASSERT_TRUE(listed) << listed.error();
        ASSERT_EQ(listed->entries.at(0).take, kept);
        EXPECT_EQ(testenv::read_file(kept), sound);
        EXPECT_TRUE(audio::is_take_file(kept));
        // One call has to remove both the entry and the recording it names.
        ASSERT_TRUE(remove_from_history(file, kept));
        EXPECT_FALSE(fs::exists(kept));
        EXPECT_TRUE(texts().empty());
    }
}

// Where the take cannot move, it stays in the runtime folder, whole, the
// entry names it there and the console says why; such an entry (as those of
// earlier versions) is retried and deleted where it is.
TEST_F(KeptTakes, ATakeThatCannotMoveStaysWhereItWas) {
    // Failing to move the take does not fail the add: the entry is stored with the path in the
    // runtime folder and the reason goes to stderr. Each case blocks the kept folder in another
    // way.
    const auto where = mount_namespace("KeptTakes.ATakeThatCannotMoveStaysWhereItWas");
    if (where == MountNamespace::ran) return;
    const std::string app_dir = file.parent_path();
    // 200,004 bytes against a tmpfs of 64 KB, or 65,536 bytes: the small history file fits, the
    // take cannot.
    const std::string sound = "RIFF" + std::string(200000, '\x7f');
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string said;
        bool needs_namespace;
    } cases[] = {
        {"the kept folder open to others",
         [&] {
             // The mode is set explicitly afterwards because the one a new folder gets depends on
             // the umask.
             fs::create_directories(kept_dir);
             ::chmod(kept_dir.c_str(), 0755);
         },
         "permite el acceso a otros usuarios (modo 0755)", false},
        {"a file where the kept folder goes",
         [&] {
             fs::create_directories(app_dir);
             testenv::write_file(kept_dir, "no");
         },
         "no es una carpeta", false},
        {"a full data folder (room for the history, not for the take)",
         [&] {
             fs::create_directories(app_dir);
             // Mounted over the app's folder, so the history and the kept folder share the small
             // file system while the take starts outside it.
             ASSERT_EQ(::mount("tmpfs", app_dir.c_str(), "tmpfs", 0, "size=64k,mode=0700"), 0)
                 << std::strerror(errno);
         },
         "No space left on device", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_namespace && where != MountNamespace::inside) {
            std::printf("SKIPPED: %s\n", c.name);
            continue;
        }
        c.arrange();
        const std::string take = new_take();
        testenv::write_file(take, sound, 0600);
        // Captured around the add alone, so the text checked below comes from that call.
        testing::internal::CaptureStderr();
        auto r = add_to_history(file, failed(take), 50);
        const std::string console = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->entries.at(0).take, take);
        EXPECT_EQ(testenv::read_file(take), sound);
        EXPECT_NE(console.find("historial: no se pudo guardar la grabación " + take + " en " +
                               kept_dir + ": "),
                  std::string::npos)
            << console;
        EXPECT_NE(console.find(c.said), std::string::npos) << console;
        // In the second case the path is a plain file and has no names to list. In the full
        // folder, a copy broken off halfway must have been removed.
        if (fs::is_directory(kept_dir)) {
            EXPECT_TRUE(names_in(kept_dir).empty()) << "no copy left";
        }

        EXPECT_TRUE(keeps_take()(take)) << "start and quit spare it";
        ASSERT_TRUE(remove_from_history(file, take));  // retried or deleted
        EXPECT_FALSE(fs::exists(take));
        if (c.needs_namespace) {
            // Unmounted first, since a mount point cannot be removed while it is in use as one.
            ASSERT_EQ(::umount(app_dir.c_str()), 0) << std::strerror(errno);
        }
        // Takes the obstacle and the history away together, so the next case arranges its own from
        // nothing.
        fs::remove_all(app_dir);
    }
}

TEST_F(KeptTakes, AreListedWithTheirReasonAndReadBesideOlderEntries) {
    // An entry as earlier versions wrote it, without the two new members.
    fs::create_directories(file.parent_path());
    testenv::write_file(
        file,
        R"({"version":1,"entries":[{"at":5,"text":"viejo","durationSeconds":2,"model":"small","language":"es"}]})");
    auto r = add_to_history(file, failed(new_take()), 50);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->entries.size(), 2u);
    const std::string take = r->entries[0].take;
    made.push_back(take);
    EXPECT_EQ(r->entries[0].error, "error HTTP descargando modelo: Connection refused");
    EXPECT_EQ(r->entries[1].text, "viejo");
    // A missing member reads as an empty string, which means that the entry has no take.
    EXPECT_EQ(r->entries[1].take, "");

    auto page = listing_json(*r);
    EXPECT_EQ(page["entries"][0]["take"], take);
    EXPECT_EQ(page["entries"][0]["error"], "error HTTP descargando modelo: Connection refused");
    EXPECT_FALSE(page["entries"][1].contains("take")) << "a delivered text names no take";
    auto doc = nlohmann::json::parse(testenv::read_file(file));
    EXPECT_EQ(doc["entries"][0]["take"], take);
    // Rewriting the file leaves the member out for the older entry as well, rather than storing an
    // empty path.
    EXPECT_FALSE(doc["entries"][1].contains("take"));
    EXPECT_TRUE(fs::exists(take));

    // The new members with a wrong type make the file damaged, like any other.
    testenv::write_file(
        file,
        R"({"version":1,"entries":[{"at":5,"text":"","durationSeconds":2,"model":"small","language":"es","take":7}]})");
    auto damaged = list_history(file);
    ASSERT_TRUE(damaged);
    EXPECT_TRUE(damaged->moved_aside);
}

// Each round starts with three entries at a limit of 3, newest first t1, t0 and the failed
// dictation. One more add therefore pushes out the failed one and leaves three; a limit of 2 cuts
// it and leaves two; removing it by its path also leaves two. The other calls empty the history.
TEST_F(KeptTakes, TheTakeGoesWhenItsEntryGoesAndOnlyThen) {
    const struct {
        const char* name;
        std::function<Result<Listing>(const std::string& take)> call;
        std::size_t entries_left;
    } cases[] = {
        {"a newer dictation trims it away",
         [&](const std::string&) { return add_to_history(file, entry("nuevo"), 3); }, 3},
        {"a lower retention trims it away",
         [&](const std::string&) { return set_history_limit(file, 2); }, 2},
        {"retention off", [&](const std::string&) { return set_history_limit(file, 0); }, 0},
        {"a dictation while off",
         [&](const std::string&) { return add_to_history(file, entry("x"), 0); }, 0},
        {"Borrar historial", [&](const std::string&) { return clear_history(file); }, 0},
        {"deleted or retried",
         [&](const std::string& take) { return remove_from_history(file, take); }, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(clear_history(file));
        const std::string take = keep_new_take(3);  // the oldest of three
        add_texts(0, 2, 3);
        ASSERT_TRUE(fs::exists(take));

        // Nothing else touches it: another entry's removal, a retention
        // that keeps it, a listing.
        ASSERT_TRUE(remove_from_history(file, "/no/such/take-AAAAAA.wav"));
        ASSERT_TRUE(set_history_limit(file, 3));
        ASSERT_TRUE(list_history(file));
        ASSERT_TRUE(fs::exists(take));

        auto r = c.call(take);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->entries.size(), c.entries_left);
        // The number left does not say which entry went, so this checks that it was the one with
        // the take.
        for (const auto& e : r->entries) EXPECT_NE(e.take, take);
        EXPECT_FALSE(fs::exists(take));
    }
}

// The history deletes the files its entries name, so it must accept and delete only real takes.
// The file used here has a fitting name but lies in a folder that holds no takes: the name alone
// must not be enough.
TEST_F(KeptTakes, OnlyTakeFilesAreKeptOrDeleted) {
    testenv::TempDir elsewhere;
    const std::string precious = elsewhere / "take-AAAAAA.wav";
    testenv::write_file(precious, "not ours to delete");

    EXPECT_EQ(add_to_history(file, failed(precious), 50).error(),
              "historial: no es un fichero de grabación: " + precious);
    const std::string gone = new_take();
    ASSERT_TRUE(audio::discard_take(gone));
    // A path of the right kind whose file has gone is refused with a message of its own, so no
    // entry is stored that could not be retried.
    EXPECT_EQ(add_to_history(file, failed(gone), 50).error(),
              "historial: la grabación ya no existe: " + gone);
    EXPECT_TRUE(texts().empty());

    // A file edited by hand to name another file as a kept take.
    fs::create_directories(file.parent_path());
    testenv::write_file(file, nlohmann::json{{"version", 1},
                                             {"entries",
                                              {{{"at", 1},
                                                {"text", ""},
                                                {"durationSeconds", 2},
                                                {"model", "small"},
                                                {"language", "es"},
                                                {"take", precious}}}}}
                                  .dump());
    // Both calls succeed although the entry names a foreign file; the entry may go, the file must
    // stay.
    ASSERT_TRUE(remove_from_history(file, precious));
    ASSERT_TRUE(clear_history(file));
    EXPECT_TRUE(fs::exists(precious));
}

TEST_F(KeptTakes, TheStartAndQuitSpareWhatTheHistoryKeeps) {
    const std::string take = keep_new_take();
    add_texts(0, 2, 50);
    {
        // Gives a function that answers, for one path, whether the history keeps it. It is asked
        // for again after each change to the file below.
        const auto keeps = keeps_take();
        EXPECT_TRUE(keeps(take));
        // The whole path has to match; beginning with a kept path is not enough.
        EXPECT_FALSE(keeps(take + ".other"));
    }
    // A damaged file cannot say which: every take stays, and the file is
    // left for the page to move aside and report.
    testenv::write_file(file, "{\"version\":1,\"entr");
    EXPECT_TRUE(keeps_take()(take + ".other"));
    // Unlike a listing, this question leaves a damaged file in place.
    EXPECT_TRUE(fs::exists(file));
    // No history: nothing is kept.
    fs::remove(file);
    // The take still exists on disk, but without an entry that names it nothing asks for it to be
    // spared.
    EXPECT_FALSE(keeps_take()(take));
}

}  // namespace
}  // namespace quedra::history
