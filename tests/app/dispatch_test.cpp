// The dispatcher: lookup, threads, one answer per call.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/commands.hpp"
#include "support/test_env.hpp"
#include "sys/events.hpp"

using namespace quedra::app;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Collects answers from any thread and lets the test wait for a number of them.
struct Answers {
    // Guards `got`. A test reads `got` without it once `wait_for` has returned true for the last
    // answer it expects, because by then no further push is due.
    std::mutex m;
    std::condition_variable cv;
    std::vector<Answer> got;
    // Counts calls apart from the stored answers and is atomic, so a test can check for exactly
    // one answer without taking the lock.
    std::atomic<int> calls{0};

    // The returned function keeps a pointer to this object, so the object has to outlive the last
    // answer. Several calls may share one collector, as the test with a hundred calls does.
    Responder responder() {
        return [this](Answer a) {
            ++calls;
            std::lock_guard lock(m);
            got.push_back(std::move(a));
            // Notifying with the lock still held keeps a waiter from seeing the new answer,
            // returning and destroying `cv` while this call is still using it.
            cv.notify_all();
        };
    }
    bool wait_for(size_t n, std::chrono::milliseconds limit = 20s) {
        std::unique_lock lock(m);
        // The predicate is tested before sleeping too, so an answer that came before the wait is
        // not missed. It asks for at least `n`: a surplus answer passes here, which is why tests
        // also compare `calls`. On timeout the result is false.
        return cv.wait_for(lock, limit, [&] { return got.size() >= n; });
    }
};

// Shared by the tests of this process and raised on pool threads, so a test compares it with a
// value it took earlier, not with zero.
std::atomic<int> work_done{0};

// A small table given to `dispatch` in place of the real one: one command answers on the caller's
// thread, one takes a chosen time on the pool, and one throws there.
const Command doubles[] = {
    {"sync", Runs::window_thread,
     [](Args& a, Context&) {
         auto v = a.text("v");
         // Reading an argument records a failure instead of throwing, so a handler has to ask
         // `failed()` before using the value. The blank answer returned here is not what the
         // caller gets: the argument error is.
         if (a.failed()) return Answer{};
         return Answer::of(v);
     }},
    {"slow", Runs::command_pool,
     [](Args& a, Context&) {
         auto ms = a.count("ms");
         if (a.failed()) return Answer{};
         // The stand-in for a command that takes a while.
         std::this_thread::sleep_for(std::chrono::milliseconds(ms));
         // Raised after the sleep, so it counts finished work. A call refused for its arguments
         // has already returned above and leaves it alone.
         ++work_done;
         return Answer::null();
     }},
    {"throws", Runs::command_pool,
     [](Args&, Context&) -> Answer { throw std::runtime_error("boom"); }},
};

}  // namespace

// Lookup is exact: another case or a blank at either end misses. The name is echoed unchanged, so
// "sync " gives "Command sync  not found" with two blanks. There is no wait, since a miss is
// answered before `dispatch` returns.
TEST(Dispatch, UnknownNamesAreNotFound) {
    quedra::sys::WorkerPool pool(command_pool_options);
    for (const char* name : {"Sync", "sync ", " sync", "", "nope"}) {
        Answers answers;
        dispatch(doubles, pool, {}, name, json::object(), answers.responder());
        ASSERT_EQ(answers.got.size(), 1u) << name;
        EXPECT_FALSE(answers.got[0].ok);
        EXPECT_EQ(answers.got[0].error_text(), std::string("Command ") + name + " not found");
    }
}

TEST(Dispatch, WindowThreadCommandsAnswerBeforeReturning) {
    quedra::sys::WorkerPool pool(command_pool_options);
    Answers answers;
    // The handler never reads `extra`, and the call still succeeds: unknown keys are no error.
    dispatch(doubles, pool, {}, "sync", json{{"v", "hola"}, {"extra", 1}}, answers.responder());
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_EQ(answers.got[0].value, "hola");
}

TEST(Dispatch, ArgumentErrorsStopTheCallBeforeAnyWork) {
    quedra::sys::WorkerPool pool(command_pool_options);
    Answers answers;
    // Other tests may already have run `slow` in this process, so only the difference from this
    // value says whether work was done.
    int before = work_done;
    dispatch(doubles, pool, {}, "slow", json{{"ms", -1}}, answers.responder());
    ASSERT_TRUE(answers.wait_for(1));
    // `rfind` with position 0 can match only at the start of the text, so a result of 0 means
    // "begins with". Whatever detail follows "invalid value" is left open.
    EXPECT_EQ(
        answers.got[0].error_text().rfind("invalid args `ms` for command `slow`: invalid value", 0),
        0u);
    // Once the pool has nothing left to run, no work or second answer can follow.
    ASSERT_TRUE(pool.wait_idle_for(20s));
    EXPECT_EQ(work_done, before);
    EXPECT_EQ(answers.calls, 1);
}

// An exception on a pool thread has to become a failed answer: the command's name, a colon and the
// exception's text. Waiting for the idle pool before reading `calls` rules out a second answer
// sent after the error.
TEST(Dispatch, AThrowingHandlerStillAnswersOnce) {
    quedra::sys::WorkerPool pool(command_pool_options);
    Answers answers;
    dispatch(doubles, pool, {}, "throws", json::object(), answers.responder());
    ASSERT_TRUE(answers.wait_for(1));
    ASSERT_TRUE(pool.wait_idle_for(20s));
    EXPECT_EQ(answers.calls, 1);
    EXPECT_EQ(answers.got[0].error_text(), "throws: boom");
}

TEST(Dispatch, ABlockedCommandDelaysNothing) {
    quedra::sys::WorkerPool pool(command_pool_options);
    Answers slow, sync;
    dispatch(doubles, pool, {}, "slow", json{{"ms", 2000u}}, slow.responder());
    dispatch(doubles, pool, {}, "sync", json{{"v", "x"}}, sync.responder());
    // The window command has answered while the 2 s one is still at work.
    ASSERT_EQ(sync.got.size(), 1u);
    EXPECT_TRUE(slow.got.empty());
    // Locals are destroyed in reverse order, so `slow` would go before the pool while the worker
    // still had to answer through it. Waiting for that answer keeps the collector alive long
    // enough.
    EXPECT_TRUE(slow.wait_for(1));
}

TEST(Dispatch, HundredCallsInFlightAreAllAnsweredOnce) {
    quedra::sys::WorkerPool pool(command_pool_options);
    Answers answers;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) {
        dispatch(doubles, pool, {}, "slow", json{{"ms", 300u}}, answers.responder());
    }
    ASSERT_TRUE(answers.wait_for(100));
    // Taken before the wait for an idle pool, so that only the time up to the hundredth answer is
    // measured.
    auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(pool.wait_idle_for(20s));
    EXPECT_EQ(answers.calls, 100);
    // No call answers before its 300 ms of work; one after the other they
    // would take 30 s.
    EXPECT_GE(took, 300ms);
    // Three workers would be too few: 100 calls need 34 rounds of 300 ms, which is 10.2 s. Four
    // need 25 rounds, 7.5 s, and pass.
    EXPECT_LT(took, 10s);
}

// A pool command whose worker thread cannot be started is answered with an
// error, and nothing ends the process. The case runs in a child process
// turned into an unprivileged user allowed a single thread (root ignores the
// limit).
TEST(Dispatch, AWorkerThatCannotStartAnswersAnError) {
    // This handler would succeed at once, so an answer that is ok can only mean that a worker did
    // start.
    const Command table[] = {
        {"slow", Runs::command_pool, [](Args&, Context&) { return Answer::null(); }},
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Each branch of the child ends in `_exit`. Leaving the block otherwise would carry on with
    // the remaining tests in a second process.
    if (child == 0) {
        // Only async-signal-safe calls until the limits are set; then the
        // case runs and the exit code tells the parent the outcome.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
        // The limit counts the threads of the whole user, and the child's own thread already takes
        // the single place, so the pool's first attempt to create one fails.
        const rlimit one{1, 1};
        if (::setrlimit(RLIMIT_NPROC, &one) != 0) ::_exit(11);
        int code = 0;
        {
            // The pool has a block of its own because `_exit` runs no destructors. Its destructor
            // has to finish before the exit code is sent, and one that hangs shows up as the
            // parent's timeout.
            quedra::sys::WorkerPool pool(
                {.idle_time = 1s, .on_destroy = quedra::sys::OnDestroy::finish});
            std::optional<Answer> got;
            int answers = 0;
            dispatch(table, pool, {}, "slow", json::object(), [&](Answer a) {
                ++answers;
                got = std::move(a);
            });
            // Nothing waits for the answer, so it must arrive on this thread before `dispatch`
            // returns. The count is tested first because `got` is empty without an answer: code 20
            // means none came, 22 means two did.
            if (answers != 1)
                code = 20 + answers;
            else if (got->ok)
                code = 30;
            else if (got->error_text().find("slow: no se pudo iniciar un hilo") != 0)
                code = 31;
        }  // the pool's destructor must not wait for a worker that never started
        ::_exit(code);
    }
    int status = 0;
    pid_t done = 0;
    // With `WNOHANG`, `waitpid` gives 0 while the child runs, its pid once it has ended and -1 on
    // an error. Anything but 0 ends the wait.
    quedra::testenv::wait_until([&] { return (done = ::waitpid(child, &status, WNOHANG)) != 0; },
                                30s);
    // Still 0 after 30 s means the child is running. It is killed and then waited for, so that no
    // zombie is left behind.
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the child hung";
    }
    // The exit code has a meaning only if the child exited by itself, so this is checked first.
    // Codes 10 and 11 mean that the limits could not be set up, and those from 20 on that the case
    // failed.
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Dispatch, PoolReusesIdleWorkers) {
    quedra::sys::WorkerPool pool(command_pool_options);
    std::mutex m;
    std::set<std::thread::id> threads;
    for (int round = 0; round < 5; ++round) {
        Answers answers;
        // The task refers to `answers`, which lives for one round only. The two waits below keep
        // the round open until the worker has finished with it.
        pool.submit([&] {
            std::lock_guard lock(m);
            threads.insert(std::this_thread::get_id());
            answers.responder()(Answer::null());
        });
        ASSERT_TRUE(answers.wait_for(1));
        // The next task goes to this worker only once it waits for one.
        ASSERT_TRUE(quedra::testenv::wait_until([&] { return pool.idle_workers() == 1; }));
    }
    EXPECT_EQ(threads.size(), 1u);
}

TEST(CommandTable, EveryCommandRunsOnItsThread) {
    // A window command holds its caller until it has answered, while a pool command does not.
    // Changing a row therefore moves work onto or off the window's thread.
    const std::pair<const char*, Runs> expected[] = {
        {"notify", Runs::command_pool},
        {"set_tray_state", Runs::window_thread},
        {"set_tray_texts", Runs::window_thread},
        {"start_recording", Runs::command_pool},
        {"start_recording_continuous", Runs::command_pool},
        {"stop_recording", Runs::command_pool},
        {"whisper_model_ready", Runs::window_thread},
        {"whisper_model_size", Runs::window_thread},
        {"transcribe_local", Runs::command_pool},
        // A model check and a hand-over to the blocking pool; never the window.
        {"preload_model", Runs::command_pool},
        {"set_model_keep", Runs::command_pool},
        {"transcribe", Runs::command_pool},
        {"copy_to_clipboard", Runs::command_pool},
        {"paste_at_cursor", Runs::command_pool},
        {"type_text_typewriter", Runs::command_pool},
        {"update_ptt_key", Runs::command_pool},
        {"set_key_source", Runs::window_thread},
        {"key_source_status", Runs::window_thread},
        {"configure_shortcut", Runs::command_pool},
        {"history_list", Runs::command_pool},
        {"history_add", Runs::command_pool},
        {"history_set_limit", Runs::command_pool},
        {"history_clear", Runs::command_pool},
        {"history_remove", Runs::command_pool},
        {"window.hide", Runs::window_thread},
        {"file.save_text", Runs::command_pool},
    };
    for (auto [name, runs] : expected) {
        const Command* found = nullptr;
        for (const auto& c : command_table()) {
            if (c.name == name) found = &c;
        }
        // A command that is listed above but gone from the table, or renamed there, stops the test
        // here with its name.
        ASSERT_NE(found, nullptr) << name;
        EXPECT_EQ(found->runs, runs) << name;
    }
}

// Where several arguments are bad, the expected error shows which is read first: `notify` with
// only `expireMs` -1 complains of the missing `title`. Some rows decode and fail in the command's
// own check: a limit of -1 is an invalid value, but 501 decodes and is then out of range.
TEST(CommandTable, DecodesInTheInterfaceOrder) {
    struct Row {
        const char* command;
        const char* args;
        const char* error;
    };
    const Row rows[] = {
        {"notify", R"({"expireMs": -1})",
         "invalid args `title` for command `notify`: command notify missing required key title"},
        {"notify", R"({"title": "t", "body": "b", "expireMs": 2.5})",
         "invalid args `expireMs` for command `notify`: invalid type"},
        {"start_recording", R"({})",
         "invalid args `seconds` for command `start_recording`: command start_recording missing "
         "required key seconds"},
        {"set_model_keep", R"({"model": 1, "keep": 5})",
         "invalid args `keep` for command `set_model_keep`: invalid type"},
        {"transcribe", R"({"audioPath": "a", "modelPath": 1})",
         "invalid args `whisperBin` for command `transcribe`: command transcribe missing required "
         "key whisperBin"},
        {"transcribe",
         R"({"audioPath": "a", "whisperBin": "w", "modelPath": "m", "vad": "yes", "task": 1})",
         "invalid args `vad` for command `transcribe`: invalid type"},
        {"type_text_typewriter", R"({"text": "x", "delayMs": -3, "keepInClipboard": "no"})",
         "invalid args `delayMs` for command `type_text_typewriter`: invalid value"},
        {"paste_at_cursor", R"({"text": "x", "keepInClipboard": "yes"})",
         "invalid args `keepInClipboard` for command `paste_at_cursor`: invalid type"},
        {"copy_to_clipboard", R"({"text": null})",
         "invalid args `text` for command `copy_to_clipboard`: invalid type"},
        {"update_ptt_key", R"({"keyName": 7})",
         "invalid args `keyName` for command `update_ptt_key`: invalid type"},
        {"set_tray_state", R"({})",
         "invalid args `state` for command `set_tray_state`: command set_tray_state missing "
         "required key state"},
        {"set_tray_texts", R"({"show": "Show window", "hide": "Hide to tray", "quit": 3})",
         "invalid args `quit` for command `set_tray_texts`: invalid type"},
        {"set_tray_texts", R"({"show": "Show window", "hide": "Hide to tray", "quit": "Quit"})",
         "invalid args `tooltip` for command `set_tray_texts`: command set_tray_texts missing "
         "required key tooltip"},
        {"set_tray_texts",
         R"({"show": "Show window", "hide": " ", "quit": "Quit Quedra", "tooltip": "Quedra"})",
         "tray: texto vacío: hide"},
        {"whisper_model_size", R"({"size": null})",
         "invalid args `size` for command `whisper_model_size`: invalid type"},
        {"history_add", R"({"text": "x", "durationSeconds": 1.5, "model": 3})",
         "invalid args `durationSeconds` for command `history_add`: invalid type"},
        {"history_add",
         R"({"text": "x", "durationSeconds": 1, "model": "small", "language": "es"})",
         "invalid args `limit` for command `history_add`: command history_add missing required "
         "key limit"},
        {"history_set_limit", R"({"limit": -1})",
         "invalid args `limit` for command `history_set_limit`: invalid value"},
        {"history_set_limit", R"({"limit": 501})", "historial: límite 501 fuera de rango"},
    };
    // The rows run against the real command table. One whose arguments were accepted would carry
    // out the command, so each row added here has to be one that fails.
    quedra::sys::WorkerPool pool(command_pool_options);
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.command) + " " + row.args);
        Answers answers;
        dispatch(command_table(), pool, {}, row.command, json::parse(row.args),
                 answers.responder());
        // The rows mix window and pool commands. For the former the answer is already there and
        // this returns at once.
        ASSERT_TRUE(answers.wait_for(1));
        EXPECT_FALSE(answers.got[0].ok);
        EXPECT_EQ(answers.got[0].error_text().rfind(row.error, 0), 0u)
            << answers.got[0].error_text();
    }
}

// The real table's test door: only a WebDriver-driven app sends the page
// native events on request; otherwise the command does not exist, and
// nothing reaches the page.
TEST(Dispatch, EmitEventOnlyUnderAutomation) {
    quedra::sys::WorkerPool pool(command_pool_options);
    // The sink may be called on a pool thread while the test clears or compares the list, so both
    // sides take this lock.
    std::mutex m;
    std::vector<std::string> emitted;
    quedra::sys::set_event_sink([&](const std::string& name, const json& payload) {
        std::lock_guard lock(m);
        emitted.push_back(name + " " + payload.dump());
    });
    // `payloadJson` is a string that itself holds JSON. It is parsed before sending, a missing one
    // is sent as null, and a malformed one sends nothing. Without automation the error is the same
    // as for an unknown name.
    const struct {
        bool automation;
        json args;
        bool ok;
        std::string error;
        std::vector<std::string> emitted;
    } cases[] = {
        {false,
         {{"event", "ptt-press"}, {"payloadJson", "1"}},
         false,
         "Command automation.emit_event not found",
         {}},
        {true,
         {{"event", "ptt-press"}, {"payloadJson", "{\"k\":1}"}},
         true,
         "",
         {"ptt-press {\"k\":1}"}},
        {true, {{"event", "ptt-press"}}, true, "", {"ptt-press null"}},
        {true,
         {{"event", "ptt-press"}, {"payloadJson", "{"}},
         false,
         "payloadJson is not JSON",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        {
            // The lock is released before the dispatch because the sink takes it too: holding it
            // on would block the event, and with it the answer.
            std::lock_guard lock(m);
            emitted.clear();
        }
        Answers answers;
        Context ctx;
        ctx.automation = c.automation;
        dispatch(command_table(), pool, ctx, "automation.emit_event", c.args, answers.responder());
        ASSERT_TRUE(answers.wait_for(1));
        EXPECT_EQ(answers.got[0].ok, c.ok);
        if (!c.ok) {
            EXPECT_EQ(answers.got[0].error_text(), c.error);
        }
        std::lock_guard lock(m);
        // Compared as soon as the answer is in, with no further wait, so the event has to reach
        // the sink before the command answers.
        EXPECT_EQ(emitted, c.emitted);
    }
    // The sink is global and refers to `m` and `emitted`, locals of this test, so it is removed
    // before they are destroyed.
    quedra::sys::set_event_sink(nullptr);
}
