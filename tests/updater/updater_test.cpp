// The updater against a local update server on 127.0.0.1, with key pairs and
// signatures made by Debian's minisign at test time.
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "fixtures/http_server.hpp"
#include "support/test_env.hpp"
#include "sys/events.hpp"
#include "updater/updater.hpp"

namespace fs = std::filesystem;
using namespace quedra;
using quedra::fixtures::HttpServer;
using ::testing::HasSubstr;
using updater::Options;
using updater::UpdateRecord;

namespace {

// A file that is missing or can't be opened reads as an empty string, with no error raised.
// Comparing with old_content or the new file therefore also fails when the target has vanished.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& data) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

// The length is passed along, so zero bytes in the data are encoded like the rest. GLib allocates
// the text, hence the copy into a std::string before g_free.
std::string base64(const std::string& data) {
    gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(data.data()), data.size());
    std::string out(b64);
    g_free(b64);
    return out;
}

// Runs minisign with no shell and no terminal; fails the test on error.
void minisign(std::vector<std::string> args) {
    // The first entry is the program name, which G_SPAWN_SEARCH_PATH looks up in PATH.
    args.insert(args.begin(), "minisign");
    std::vector<char*> argv;
    // argv holds pointers into the strings of args, so args must not grow or change from here
    // until the spawn returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint wait_status = 0;
    GError* error = nullptr;
    gboolean ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                nullptr, &out, &err, &wait_status, &error);
    // A fatal assertion returns from this helper alone, so a caller runs its next step even after
    // the failure is recorded.
    ASSERT_TRUE(ran) << (error ? error->message : "");
    std::string err_text = err ? err : "";
    g_free(out);
    g_free(err);
    // A program that started can still have failed: this turns a non-zero exit or a signal into a
    // failure and shows what minisign wrote to stderr.
    ASSERT_TRUE(g_spawn_check_wait_status(wait_status, nullptr)) << err_text;
}

// The standard fixes the output of mt19937 for a given seed, so the same n and seed give the same
// bytes on each run. The low eight bits of each draw make one byte, zero bytes included.
std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xff);
    return s;
}

// Events the updater emitted, in order.
struct EventLog {
    // Guards events, which the sink appends to and names() reads.
    std::mutex mutex;
    std::vector<std::pair<std::string, nlohmann::json>> events;
    // The sink keeps a pointer to this object, so a log must stay at its address for as long as it
    // is installed. The sink is set globally, so a second live log would take over the events of
    // the first.
    EventLog() {
        sys::set_event_sink([this](const std::string& name, const nlohmann::json& payload) {
            std::lock_guard lock(mutex);
            events.emplace_back(name, payload);
        });
    }
    // Takes the sink away before the members go, so that a later event can't reach a destroyed
    // log.
    ~EventLog() { sys::set_event_sink(nullptr); }
    std::vector<std::string> names() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (auto& e : events) out.push_back(e.first);
        return out;
    }
};

// Two key pairs (ours and a stranger's), the new version's file and its
// signatures, made once for the whole suite.
struct Keys {
    fs::path dir;
    std::string our_public;    // Base64 of our public key file
    std::string new_file;      // the update's content
    std::string sig_hashed;    // Base64 of the .minisig, prehashed form
    std::string sig_legacy;    // Base64 of the .minisig, legacy form
    std::string sig_stranger;  // new_file signed by another key
    std::string sig_other;     // another file signed by our key
    std::string sig_older;     // the new file, signed as "Quedra 0.0.13"
    std::string sig_current;   // the new file, signed as "Quedra 0.0.14" (ours)
    std::string sig_unnamed;   // the new file, signed with minisign's default comment
};

// Set by SetUpTestSuite and freed by TearDownTestSuite. The tests between them share it and must
// not change it.
Keys* keys = nullptr;

class UpdaterTest : public ::testing::Test {
  public:
    // Runs once, before the first test. The order matters: minisign needs the key pairs and the
    // files on disk before it can sign, and the signature files must exist before they are read
    // back as Base64.
    static void SetUpTestSuite() {
        keys = new Keys;
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/quedra-updater-keys-XXXXXX";
        keys->dir = ::mkdtemp(tmpl);
        auto d = keys->dir;
        auto p = [&](const char* name) { return (d / name).string(); };
        // -W makes a secret key without a password. With one, minisign would ask for it here and
        // at each signing, and there is no terminal to answer on.
        minisign({"-G", "-W", "-p", p("ours.pub"), "-s", p("ours.key")});
        minisign({"-G", "-W", "-p", p("stranger.pub"), "-s", p("stranger.key")});
        keys->our_public = base64(read_file(d / "ours.pub"));
        // 300 KiB is 307200 bytes, well above the points where later tests break the transfer off:
        // 102400 bytes for the cut download and 1000 for the stalled one.
        keys->new_file = random_bytes(300 * 1024, 7);
        // This copy on disk is signed below and is also what cut_short and stall_after serve, so
        // it has to equal keys->new_file.
        write_file(d / "new", keys->new_file);
        write_file(d / "other", "another file");
        // Releases are signed with the trusted comment "Quedra {version}".
        const std::string release = "Quedra 1.2.3";
        // Adds the trusted comment to a minisign call. Each signature below differs from the
        // accepted ones in one respect, so that a rejection can be put down to that respect.
        auto sign = [&](std::vector<std::string> args, const std::string& comment) {
            args.insert(args.end(), {"-t", comment});
            minisign(args);
        };
        sign({"-S", "-s", p("ours.key"), "-m", p("new"), "-x", p("hashed.minisig")}, release);
        // -l asks for the legacy form, which signs the file's content itself instead of its hash.
        // Both forms must be accepted.
        sign({"-S", "-l", "-s", p("ours.key"), "-m", p("new"), "-x", p("legacy.minisig")}, release);
        // Same file and same trusted comment as the good signature: only the key is different.
        sign({"-S", "-s", p("stranger.key"), "-m", p("new"), "-x", p("stranger.minisig")}, release);
        // The right key and the right version, but over the content of "other", so it must not
        // pass for "new".
        sign({"-S", "-s", p("ours.key"), "-m", p("other"), "-x", p("other.minisig")}, release);
        // This signature and the next one are valid for the file and the key. Just the signed
        // version can give them away.
        sign({"-S", "-s", p("ours.key"), "-m", p("new"), "-x", p("older.minisig")},
             "Quedra 0.0.13");
        sign({"-S", "-s", p("ours.key"), "-m", p("new"), "-x", p("current.minisig")},
             "Quedra 0.0.14");
        // A valid signature whose comment doesn't have the form "Quedra {version}", so there is no
        // version to match with the record.
        sign({"-S", "-s", p("ours.key"), "-m", p("new"), "-x", p("unnamed.minisig")},
             "timestamp:1767225600\tfile:new\thashed");
        keys->sig_hashed = base64(read_file(d / "hashed.minisig"));
        keys->sig_legacy = base64(read_file(d / "legacy.minisig"));
        keys->sig_stranger = base64(read_file(d / "stranger.minisig"));
        keys->sig_other = base64(read_file(d / "other.minisig"));
        keys->sig_older = base64(read_file(d / "older.minisig"));
        keys->sig_current = base64(read_file(d / "current.minisig"));
        keys->sig_unnamed = base64(read_file(d / "unnamed.minisig"));
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        // The error_code overload doesn't throw, so a failed cleanup can't hide the results of the
        // tests.
        fs::remove_all(keys->dir, ec);
        delete keys;
        keys = nullptr;
    }

  protected:
    // Each test gets its own folder, target and server. The list of requested paths therefore
    // starts empty, and one test can't see the files of another.
    void SetUp() override {
        char tmpl[] = "/tmp/quedra-updater-XXXXXX";
        dir = ::mkdtemp(tmpl);
        target = dir / "quedra-desktop";
        write_file(target, old_content);
        // The install test expects this mode on the replaced file, so it must be set before the
        // update runs.
        fs::permissions(target, fs::perms(0755));
        options.endpoint = server.url();
        options.public_key = keys->our_public;
        // This version, arch and bundle_type appear again in check_path, and the version also in
        // the comment of sig_current. Change them together.
        options.current_version = "0.0.14";
        options.arch = "x86_64";
        options.bundle_type = "appimage";
        options.install_target = target;
        options.connect_timeout_s = 10;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Sets the reply for check_path, replacing the one from an earlier call. A null record gives
    // an empty body, which is what a 204 or an error status needs here.
    void answer_check(int status, const nlohmann::json& record = nullptr) {
        server.route(check_path,
                     HttpServer::status(status, status < 300 ? "OK" : "Error",
                                        record.is_null() ? "" : record.dump(), "application/json"));
    }
    // The fields are filled by position, so their order must follow UpdateRecord. The version
    // 1.2.3 matches the trusted comment "Quedra 1.2.3"; with another version the good signatures
    // would be refused.
    UpdateRecord record_for(std::string signature, std::string path = "/files/quedra-1.2.3") {
        return {"1.2.3", "notes", "2026-12-01T00:00:00Z", server.url(path), std::move(signature)};
    }
    // Lists hidden files too, so a temporary download left beside the target shows up. The order
    // of a directory listing is unspecified, so compare several names without regard to order.
    std::vector<std::string> files_in_dir() {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        return names;
    }

    const std::string check_path = "/api/updater/linux-x86_64/appimage/0.0.14";
    const std::string old_content = "#!/bin/sh\necho old version\n";
    HttpServer server;
    fs::path dir;
    fs::path target;
    Options options;
};

TEST_F(UpdaterTest, CheckAnswersByTheServersReply) {
    const nlohmann::json newer = {{"version", "1.2.3"},
                                  {"notes", "Mejoras"},
                                  {"pub_date", "2026-12-01T00:00:00Z"},
                                  {"url", "https://example.test/q.AppImage"},
                                  {"signature", "c2ln"}};
    // Makes a copy of the good record with one field changed or taken out, so each case has a
    // single reason for its result.
    auto with = [&](const char* key, nlohmann::json value) {
        auto r = newer;
        // A discarded value is the mark for removing the key. Null couldn't serve, since it is a
        // value that a JSON field can really hold.
        if (value.is_discarded())
            r.erase(key);
        else
            r[key] = value;
        return r;
    };
    const auto removed = nlohmann::json(nlohmann::json::value_t::discarded);
    // The version cases need a comparison by number: as text "0.0.9" sorts after "0.0.14", while
    // as versions 9 is below 14 and there is no update.
    struct Case {
        const char* name;
        int status;
        nlohmann::json record;  // null: no body
        const char* error;      // nullptr: the check succeeds
        bool found;
    } cases[] = {
        {"204 means no update", 204, nullptr, nullptr, false},
        {"200 with a newer version", 200, newer, nullptr, true},
        {"same version is no update", 200, with("version", "0.0.14"), nullptr, false},
        {"older version is no update", 200, with("version", "0.0.9"), nullptr, false},
        {"notes and date may be missing", 200, with("notes", removed), nullptr, true},
        {"500 is an error", 500, nullptr, "respondió HTTP 500", false},
        {"404 is an error", 404, nullptr, "respondió HTTP 404", false},
        {"no url", 200, with("url", removed), "falta \"url\"", false},
        {"empty url", 200, with("url", ""), "\"url\" está vacío", false},
        {"empty signature", 200, with("signature", ""), "\"signature\" está vacío", false},
        {"version not text", 200, with("version", 3), "\"version\" no es un texto", false},
        {"version not a version", 200, with("version", "nueva"), "versión no válida", false},
        {"not an object", 200, nlohmann::json::array({1}), "no es un objeto JSON", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer_check(c.status, c.record);
        auto r = updater::check(options);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_THAT(r.error(), HasSubstr(c.error));
            continue;
        }
        ASSERT_TRUE(r) << r.error();
        // The result has two layers: the outer one tells whether the check worked, the inner one
        // whether it found an update. This has to be fatal, because the lines below read the inner
        // value.
        ASSERT_EQ(r->has_value(), c.found);
        if (c.found) {
            EXPECT_EQ((*r)->version, "1.2.3");
            EXPECT_EQ((*r)->url, "https://example.test/q.AppImage");
            EXPECT_EQ((*r)->signature, "c2ln");
        }
    }
    // Every request went to the filled-in endpoint.
    for (const auto& path : server.requested_paths()) EXPECT_EQ(path, check_path);
}

TEST_F(UpdaterTest, CheckFailsClearlyWhenNoServerAnswers) {
    // Replaces the whole endpoint with a port that refuses connections, so the failure comes from
    // connecting and not from an HTTP status.
    options.endpoint = "http://127.0.0.1:" + std::to_string(HttpServer::refused_port());
    auto r = updater::check(options);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), HasSubstr("no se pudo contactar con el servidor de actualizaciones"));
}

TEST_F(UpdaterTest, InstallsAVerifiedUpdateOverTheTarget) {
    struct Case {
        const char* name;
        std::string signature;
    } cases[] = {
        {"prehashed signature", keys->sig_hashed},
        {"legacy signature", keys->sig_legacy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before has replaced the target, so the old content is put back. Truncating an
        // existing file keeps its mode, and the check for 0755 still means something.
        write_file(target, old_content);
        // What interrupted installs left behind goes; another hidden file stays.
        write_file(dir / ".quedra-desktop.update-a1B2c3", "half an update");
        // The name shares the whole prefix of a leftover, but its ending "notes" has five
        // characters where "a1B2c3" has six. A cleanup that went by the prefix alone would delete
        // it and fail the listing below.
        write_file(dir / ".quedra-desktop.update-notes", "not ours");
        server.route("/files/quedra-1.2.3", HttpServer::status(200, "OK", keys->new_file));
        // Made anew for each case, so the first event in it is the first of this install.
        EventLog log;
        auto status = updater::download_and_install(record_for(c.signature), options);
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(read_file(target), keys->new_file);
        // The downloaded content must not bring a mode of its own: the new file has to stay
        // executable like the one it replaces.
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0755));
        EXPECT_THAT(files_in_dir(), ::testing::UnorderedElementsAre(
                                        "quedra-desktop", ".quedra-desktop.update-notes"));
        fs::remove(dir / ".quedra-desktop.update-notes");

        auto names = log.names();
        // One start, at least one progress report and one finish. It is fatal because front() and
        // back() need a list that isn't empty.
        ASSERT_GE(names.size(), 3u);
        EXPECT_EQ(names.front(), "update_download_started");
        EXPECT_EQ(names.back(), "update_download_finished");
        EXPECT_EQ(log.events.front().second, (nlohmann::json{{"total", keys->new_file.size()}}));
        // Progress only grows and ends at the whole file.
        std::uint64_t last = 0;
        // Skips the first and last events, checked above. Writing i + 1 < size instead of i < size
        // - 1 avoids wrapping round to a huge number if the list were empty.
        for (size_t i = 1; i + 1 < log.events.size(); ++i) {
            ASSERT_EQ(log.events[i].first, "update_download_progress");
            std::uint64_t got = log.events[i].second["downloaded"];
            EXPECT_GE(got, last);
            EXPECT_EQ(log.events[i].second["total"], keys->new_file.size());
            last = got;
        }
        // With no progress event at all, last would still be 0 and this would fail.
        EXPECT_EQ(last, keys->new_file.size());
    }
}

TEST_F(UpdaterTest, RejectedUpdatesLeaveTheTargetUntouched) {
    const std::string file_path = "/files/quedra-1.2.3";
    // Undoes base64(), so that a real signature file can be edited as text and encoded again.
    auto minisig_text = [](const std::string& b64) {
        gsize len = 0;
        guchar* raw = g_base64_decode(b64.c_str(), &len);
        std::string text(reinterpret_cast<char*>(raw), len);
        g_free(raw);
        return text;
    };
    auto tamper_trusted_comment = [&](const std::string& b64) {
        auto text = minisig_text(b64);
        // The searched text is 18 characters long, so the x lands on the first character of the
        // comment: "Quedra 1.2.3" becomes "xQuedra 1.2.3". The leading newline matters, as without
        // it the search would hit "untrusted comment: " on the first line. The signature over the
        // file still holds; the one over the comment doesn't.
        text.insert(text.find("\ntrusted comment: ") + 18, "x");
        return base64(text);
    };
    auto first_two_lines = [&](const std::string& b64) {
        auto text = minisig_text(b64);
        // The + 1 keeps the newline that ends the second line. What remains is the untrusted
        // comment and the file's signature, without the trusted comment and the signature that
        // covers it.
        return base64(text.substr(0, text.find("\ntrusted comment: ") + 1));
    };
    const int refused = HttpServer::refused_port();
    const auto whole = HttpServer::status(200, "OK", keys->new_file);
    // Two cases shorten the file in different ways. The cut one stops at 102400 of 307200 bytes,
    // so the transfer itself fails. The other is a complete reply of 1000 bytes, which downloads
    // well and is caught by the signature.
    struct Case {
        const char* name;
        // Left empty in the cases with a url of their own, which never ask this server for the
        // file.
        HttpServer::Handler reply;
        std::string signature;
        std::string url;  // empty: the server's file
        const char* error;
    } cases[] = {
        {"signature of another file", whole, keys->sig_other, "",
         "la firma no corresponde al archivo descargado"},
        {"signature by another key", whole, keys->sig_stranger, "", "firmada con otra clave"},
        {"truncated download", HttpServer::cut_short(keys->dir / "new", 100 * 1024),
         keys->sig_hashed, "", "no se pudo descargar la actualización"},
        {"truncated file served whole",
         HttpServer::status(200, "OK", keys->new_file.substr(0, 1000)), keys->sig_hashed, "",
         "la firma no corresponde al archivo descargado"},
        {"altered trusted comment", whole, tamper_trusted_comment(keys->sig_hashed), "",
         "comentario de confianza"},
        {"signature without its trusted comment", whole, first_two_lines(keys->sig_hashed), "",
         "la firma de la actualización no es válida"},
        {"signature that is not base64", whole, "%%%", "",
         "la firma de la actualización no es válida"},
        // A record may claim any version; only the trusted comment is signed.
        {"signed as an older version", whole, keys->sig_older, "",
         "la firma es de \"Quedra 0.0.13\", no de la versión anunciada 1.2.3"},
        {"signed as the running version", whole, keys->sig_current, "",
         "la firma es de \"Quedra 0.0.14\""},
        {"signed without a version", whole, keys->sig_unnamed, "",
         "no de la versión anunciada 1.2.3"},
        {"server error", HttpServer::status(500, "Internal Server Error", "boom"), keys->sig_hashed,
         "", "respondió HTTP 500"},
        {"refused connection",
         {},
         keys->sig_hashed,
         "http://127.0.0.1:" + std::to_string(refused) + "/x",
         "no se pudo descargar"},
        {"not a web address", {}, keys->sig_hashed, "file:///etc/hostname", "no se pudo descargar"},
    };
    // Nothing is reset between cases: each one relies on the one before having left the target and
    // the folder as SetUp made them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route(file_path, c.reply);
        auto record = record_for(c.signature, file_path);
        if (!c.url.empty()) record.url = c.url;
        auto status = updater::download_and_install(record, options);
        ASSERT_FALSE(status);
        EXPECT_THAT(status.error(), HasSubstr(c.error));
        EXPECT_EQ(read_file(target), old_content);  // byte for byte
        // The target is the sole entry, so a rejected download leaves no temporary file behind.
        EXPECT_THAT(files_in_dir(), ::testing::ElementsAre("quedra-desktop"));
    }
}

TEST_F(UpdaterTest, RefusesATargetItCannotReplaceBeforeDownloading) {
    server.route("/files/quedra-1.2.3", HttpServer::status(200, "OK", keys->new_file));
    // The parent folder doesn't exist, so there is nowhere to put the new file.
    options.install_target = dir / "missing" / "quedra-desktop";
    auto status = updater::download_and_install(record_for(keys->sig_hashed), options);
    ASSERT_FALSE(status);
    EXPECT_THAT(status.error(), HasSubstr("no se puede instalar la actualización"));
    // The file was on offer, so a download would have been recorded here. An empty list shows that
    // the target is checked first.
    EXPECT_TRUE(server.requested_paths().empty());
}

TEST_F(UpdaterTest, ABadBuiltInKeyRejectsEveryUpdate) {
    server.route("/files/quedra-1.2.3", HttpServer::status(200, "OK", keys->new_file));
    // The file, record and signature are the ones a good install uses, so the refusal can only
    // come from the key.
    options.public_key = "PLACEHOLDER";
    auto status = updater::download_and_install(record_for(keys->sig_hashed), options);
    ASSERT_FALSE(status);
    EXPECT_THAT(status.error(), HasSubstr("la clave pública del actualizador no es válida"));
    EXPECT_EQ(read_file(target), old_content);
}

TEST_F(UpdaterTest, ThePageInstallsWhatItsLastCheckFound) {
    answer_check(204);
    // Finding nothing is a success for the check. It leaves nothing pending, which the install
    // below reports as an error of its own.
    ASSERT_TRUE(updater::check_for_page(options));
    auto none = updater::install_found(options);
    ASSERT_FALSE(none);
    EXPECT_THAT(none.error(), HasSubstr("no hay ninguna actualización pendiente"));

    auto record = record_for(keys->sig_hashed);
    answer_check(200, updater::to_json(record));
    server.route("/files/quedra-1.2.3", HttpServer::status(200, "OK", keys->new_file));
    // install_found is given no record: it installs the one this check keeps. The order check,
    // then install is therefore part of the contract with the page.
    auto found = updater::check_for_page(options);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, updater::to_json(record));
    auto status = updater::install_found(options);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(read_file(target), keys->new_file);
}

// A copy that the system's package manager keeps answers the package text and
// neither asks the server nor downloads; the same check without a package
// does reach the server, so the recorded requests show the difference.
TEST_F(UpdaterTest, APackageKeptCopyNeverAsksTheServer) {
    // A newer version with a good signature is on offer, so only managing_package can stop the
    // calls below.
    answer_check(200, updater::to_json(record_for(keys->sig_hashed)));
    server.route("/files/quedra-1.2.3", HttpServer::status(200, "OK", keys->new_file));
    const std::string text = updater::package_managed_text("quedra-desktop");
    EXPECT_THAT(text, HasSubstr("gestor de paquetes del sistema"));

    options.managing_package = "quedra-desktop";
    auto answer = updater::check_for_page(options);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer,
              (nlohmann::json{
                  {"packageManaged", true}, {"package", "quedra-desktop"}, {"message", text}}));
    // The same package and text as the check's answer, but without the packageManaged flag.
    EXPECT_EQ(updater::package_for_page(options),
              (nlohmann::json{{"package", "quedra-desktop"}, {"message", text}}));
    auto installed = updater::download_and_install(record_for(keys->sig_hashed), options);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), text);
    // The package text is the answer here too, and not the message about no pending update.
    auto from_page = updater::install_found(options);
    ASSERT_FALSE(from_page);
    EXPECT_EQ(from_page.error(), text);
    // Checked after all the refused calls, so a request made by one of them would show.
    EXPECT_TRUE(server.requested_paths().empty());
    EXPECT_EQ(read_file(target), old_content);

    options.managing_package = std::nullopt;
    EXPECT_TRUE(updater::package_for_page(options).is_null());
    ASSERT_TRUE(updater::check_for_page(options));
    // The whole list is compared: the check without a package made exactly one request, and the
    // calls before it made none.
    EXPECT_EQ(server.requested_paths(), std::vector<std::string>{check_path});
}

// A build signed as the running version is no update, whatever the record
// says around it.
TEST_F(UpdaterTest, RefusesASignedVersionThatIsNotNewer) {
    server.route("/files/quedra-0.0.14", HttpServer::status(200, "OK", keys->new_file));
    auto record = record_for(keys->sig_current, "/files/quedra-0.0.14");
    // The record and the signed comment now agree on 0.0.14, so the comparison between them
    // passes. What refuses the update is that 0.0.14 isn't later than the running 0.0.14.
    record.version = "0.0.14";
    auto status = updater::download_and_install(record, options);
    ASSERT_FALSE(status);
    EXPECT_THAT(status.error(), HasSubstr("la versión 0.0.14 no es posterior a la 0.0.14"));
    EXPECT_EQ(read_file(target), old_content);
    EXPECT_THAT(files_in_dir(), ::testing::ElementsAre("quedra-desktop"));
}

}  // namespace

// Redirects are followed for the check and the download, but only to web
// addresses; a check reply is read up to 1 MiB.
TEST_F(UpdaterTest, RedirectsAndTheReplySizeCap) {
    // The record's url answers with a redirect below, and the signature is the good one, so where
    // the redirect leads decides the result.
    const auto record = record_for(keys->sig_hashed, "/files/moved");
    server.route("/api/moved", HttpServer::status(200, "OK", updater::to_json(record).dump(),
                                                  "application/json"));
    server.route(check_path, HttpServer::redirect(server.url("/api/moved")));
    auto found = updater::check(options);
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    // The url comes from the record as served, not from the address that the check was redirected
    // to.
    EXPECT_EQ((*found)->url, server.url("/files/moved"));

    server.route("/files/moved", HttpServer::redirect(server.url("/files/quedra-1.2.3")));
    server.route("/files/quedra-1.2.3", HttpServer::status(200, "OK", keys->new_file));
    auto installed = updater::download_and_install(record, options);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(target), keys->new_file);

    // The install above succeeded, so the old content is needed again to see that the next one
    // changes nothing.
    write_file(target, old_content);
    // The first address is an ordinary web one and passes; the redirect is what leads to a local
    // file. The expected error is about the download, so no content got as far as the signature
    // check.
    server.route("/files/moved", HttpServer::redirect("file:///etc/hostname"));
    auto local = updater::download_and_install(record, options);
    ASSERT_FALSE(local);
    EXPECT_THAT(local.error(), HasSubstr("no se pudo descargar"));
    EXPECT_EQ(read_file(target), old_content);
    EXPECT_THAT(files_in_dir(), ::testing::ElementsAre("quedra-desktop"));

    auto huge = updater::to_json(record);
    // 1 << 20 is 1048576 bytes, exactly 1 MiB for the notes alone. The other fields and the JSON
    // punctuation take the reply over the cap, while it stays a valid record of a newer version.
    huge["notes"] = std::string(1 << 20, 'x');
    server.route(check_path, HttpServer::status(200, "OK", huge.dump(), "application/json"));
    auto capped = updater::check(options);
    EXPECT_FALSE(capped) << "a reply over 1 MiB was read";
}

// The page's install runs once at a time: a second press while the first
// download is under way is refused, and the next one after it runs again.
TEST_F(UpdaterTest, ASecondInstallWhileOneRunsIsRefused) {
    auto record = record_for(keys->sig_hashed);
    answer_check(200, updater::to_json(record));
    ASSERT_TRUE(updater::check_for_page(options));
    // The first install must still be running when the second starts, so its download stops after
    // 1000 bytes and hangs.
    server.route("/files/quedra-1.2.3", HttpServer::stall_after(keys->dir / "new", 1000));
    // Ends the stalled download after two seconds, which lets join() return. The second install
    // has to be tried within that time.
    options.stall_timeout_s = 2;
    // Starts as a success, so the failure asserted below can only have been written by the thread.
    Status first = ok_status();
    std::thread running([&] { first = updater::install_found(options); });
    // Waits for the request to reach the server. Calling install_found sooner could let this
    // thread's call win, and the other one would be refused.
    ASSERT_TRUE(testenv::wait_until([&] {
        for (const auto& p : server.requested_paths())
            if (p == "/files/quedra-1.2.3") return true;
        return false;
    }));
    auto second = updater::install_found(options);
    // Joins before the assertions on both results. A fatal one returns from the test, and
    // destroying a thread that isn't joined ends the process. It also makes first ready to be read
    // here.
    running.join();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "ya se está instalando una actualización");
    ASSERT_FALSE(first);  // the stalled download
    EXPECT_EQ(read_file(target), old_content);

    server.route("/files/quedra-1.2.3", HttpServer::status(200, "OK", keys->new_file));
    // There is no new check in between: a failed install keeps the found record pending, so the
    // page can try again.
    auto again = updater::install_found(options);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(read_file(target), keys->new_file);
}

TEST_F(UpdaterTest, RefusesATargetItMayNotWrite) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file, so nothing is unwritable";
    server.route("/files/quedra-1.2.3", HttpServer::status(200, "OK", keys->new_file));
    // Takes write permission from the folder and leaves the file's own mode alone. Replacing a
    // file by renaming another over it needs write access to the folder, so a writable target
    // isn't enough.
    fs::permissions(dir, fs::perms(0555));
    auto status = updater::download_and_install(record_for(keys->sig_hashed), options);
    // Restored before the assertions, because a fatal one would leave the test at once and
    // TearDown couldn't delete the files in a read-only folder.
    fs::permissions(dir, fs::perms(0755));
    ASSERT_FALSE(status);
    EXPECT_THAT(status.error(), HasSubstr("no hay permiso para reemplazar"));
    EXPECT_TRUE(server.requested_paths().empty());
    EXPECT_EQ(read_file(target), old_content);
}
