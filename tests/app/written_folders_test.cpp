// The folders an outside recogniser may read its audio from: a take kept for
// a retry (in the data folder, inside the web view's) goes to it like any
// take; another file of the data folder does not.
#include "app/written_folders.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "audio/recording_file.hpp"
#include "support/test_env.hpp"

namespace fs = std::filesystem;
using namespace quedra;

TEST(WrittenFolders, AKeptTakeGoesToARecogniserAndTheHistoryDoesNot) {
    testenv::TempDir home, tools;
    testenv::ScopedEnv home_env("HOME", home.path());
    testenv::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    const std::string kept = audio::kept_takes_dir();
    ASSERT_EQ(kept, home.path() + "/.local/share/io.github.quedra.Desktop/takes");
    fs::create_directories(kept);
    const std::string take = kept + "/take-Kept12-abc123.wav";
    const std::string history = home.path() + "/.local/share/io.github.quedra.Desktop/history.json";
    testenv::write_file(take, "not a wav: it goes to the program as it is", 0600);
    testenv::write_file(history, "{}", 0600);
    testenv::write_script(tools.path(), "audio_a_texto", "echo oído");

    transcribe::ExternalRequest request;
    request.program_path = tools / "audio_a_texto";
    request.audio_path = take;
    auto heard = transcribe::transcribe_external(request, app::written_folders());
    ASSERT_TRUE(heard) << heard.error();
    EXPECT_EQ(*heard, "oído");

    request.audio_path = history;
    auto refused = transcribe::transcribe_external(request, app::written_folders());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("no se pasa al reconocedor: " + history), std::string::npos)
        << refused.error();
}
