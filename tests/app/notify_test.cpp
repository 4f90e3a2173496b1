// notify against the real notify-send and a notification server that the
// test owns on the test desktop's private session bus.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/notify.hpp"
#include "support/test_env.hpp"
#include "sys/process.hpp"

namespace quedra::app {
namespace {

class Notify : public ::testing::Test {
  protected:
    testenv::TempDir dir;
    // Empty until the server has been started. `TearDown` also runs after a failed `SetUp`, so it
    // has to look before stopping anything.
    std::optional<sys::Child> server;

    void SetUp() override {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
            << "run inside scripts/test-desktop";
        sys::SpawnOptions quiet;
        quiet.output = sys::Output::discard;
        auto started = sys::spawn(
            {"/usr/bin/python3", QUEDRA_SOURCE_DIR "/tests/fixtures/notification_server.py",
             dir / "calls.jsonl"},
            quiet);
        ASSERT_TRUE(started) << started.error();
        server.emplace(std::move(*started));
        // A started process is not yet a listening one. The script's `.ready` file, beside its
        // log, is the sign that notifications can be sent.
        ASSERT_TRUE(
            testenv::wait_until([&] { return std::filesystem::exists(dir / "calls.jsonl.ready"); },
                                std::chrono::seconds(60)))
            << "the notification server did not start";
    }
    void TearDown() override {
        if (server) {
            // The server is stopped and waited for before the fixture's members are destroyed, so
            // it is gone when the directory with its log is removed.
            server->terminate();
            (void)server->wait();
        }
    }
    // The log has one JSON object per line and is read afresh on each call, so the result shows
    // the notifications received so far, in order of arrival.
    std::vector<nlohmann::json> calls() const {
        std::vector<nlohmann::json> out;
        std::istringstream in(testenv::read_file(dir / "calls.jsonl"));
        for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }
};

TEST_F(Notify, ReachesTheDesktopWithTheExpiryAndTheTransientHint) {
    // No expiry becomes 2000 ms, while an explicit 0 stays 0 and is not taken for a missing value.
    const struct {
        const char* name;
        std::string title, body;
        std::optional<std::uint32_t> expire;
        int expected_expire;
    } cases[] = {
        {"default expiry", "Quedra", "🦜 Escuchando…", std::nullopt, 2000},
        {"long expiry", "Quedra", "Transcribiendo…", 60000, 60000},
        {"zero", "Quedra", "x", 0, 0},
        {"quotes, blanks and semicolons stay one argument", "a \"b\"; 'c' $(d) `e`",
         "; rm -rf ~ && echo \"hi\" | cat", 5, 5},
        // Dictated text can begin with a dash: never read as an option.
        {"texts that look like options", "-1 grados", "--app-name=Evil", 5, 5},
        {"a lone end of options", "--", "-x", 5, 5},
    };
    for (const auto& c : cases) {
        notify(c.title, c.body, c.expire);
    }
    // The log is read without waiting, so `notify` may return only after the server has recorded
    // the call. Cases and records are then matched by position.
    const auto got = calls();
    ASSERT_EQ(got.size(), std::size(cases));
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(got[i]["app"], "notify-send");
        EXPECT_EQ(got[i]["summary"], cases[i].title);
        EXPECT_EQ(got[i]["body"], cases[i].body);
        EXPECT_EQ(got[i]["expire"], cases[i].expected_expire);
        EXPECT_EQ(got[i]["hints"]["transient"], "true");  // sent as string:transient:true
    }
}

TEST_F(Notify, WithoutNotifySendNothingHappensAndNothingFails) {
    // The temporary directory holds the server's files but no `notify-send`, so the lookup finds
    // nothing. The server was started in `SetUp`, before this change, and its empty log shows that
    // nothing was sent.
    testenv::ScopedEnv path("PATH", dir.path());
    notify("Quedra", "x", std::nullopt);  // returns normally
    EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace quedra::app
