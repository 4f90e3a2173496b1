// The process module against real programs (coreutils and sh).
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_env.hpp"
#include "sys/process.hpp"

namespace quedra::sys {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testenv::children_of_self;
using testenv::open_fd_count;
using testenv::wait_until;

// A failed exec has to come back as the result of spawn itself, with the system's text for the
// error number, and not as a child that starts and then exits with some code.
TEST(Spawn, MissingProgramFailsWithTheSystemsDescription) {
    auto r = spawn({"quedra-no-such-program"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory");
    // An empty argv names no program to run, so it must fail as well; the wording of that error is
    // left open here.
    EXPECT_FALSE(spawn({}));
    // "/" exists but is a directory, which exec refuses with EACCES. Asking through run also shows
    // that it hands on the error of a failed start.
    EXPECT_EQ(run({"/"}).error(), "Permission denied");
}

TEST(Run, CapturesBothStreamsAndTheExit) {
    // The exit column holds what exit_text prints: "Some(n)" for a program that exited with code
    // n, "None" for one that a signal ended and that therefore has no code.
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::string out, err, exit;
    };
    // No shell stands between run and the program unless argv names sh, so "$HOME" and the quotes
    // in the last case must reach printf unchanged. In the fourth case printf itself turns the
    // escape \377 into the single byte 0xFF, which is not valid UTF-8.
    const Case cases[] = {
        {"success", {"sh", "-c", "printf 'a\\nb'; printf 'oops' >&2"}, "a\nb", "oops", "Some(0)"},
        {"exit code", {"sh", "-c", "exit 3"}, "", "", "Some(3)"},
        {"killed by a signal", {"sh", "-c", "kill -TERM $$"}, "", "", "None"},
        {"invalid UTF-8 kept raw", {"printf", "a\\377"}, "a\xFF", "", "Some(0)"},
        {"argument kept whole", {"printf", "%s|", "a b;'\"$HOME"}, "a b;'\"$HOME|", "", "Some(0)"},
    };
    for (const auto& c : cases) {
        auto r = run(c.argv);
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(r->output, c.out) << c.name;
        EXPECT_EQ(r->error, c.err) << c.name;
        // output keeps the raw bytes and output_text is their lossy reading: for "a\xFF" the two
        // differ, and the second must equal what utf8_lossy makes of the first.
        EXPECT_EQ(r->output_text(), utf8_lossy(c.out)) << c.name;
        EXPECT_EQ(exit_text(r->status), c.exit) << c.name;
        // Only exit code 0 is a success; code 3 and the death by SIGTERM must both read as
        // failures.
        EXPECT_EQ(r->status.success(), c.exit == "Some(0)") << c.name;
    }
}

TEST(Run, FeedsThePipeOrGivesAnEmptyInput) {
    RunOptions piped;
    piped.spawn.input = Input::pipe;
    // The explicit length carries the NUL byte, at which a plain C string would end: 8 bytes for
    // "canción", 1 for the space, 4 for the emoji and 1 for the NUL make 14.
    piped.input = std::string("canción 😀\0x", 14);
    EXPECT_EQ(run({"cat"}, piped)->output, piped.input);
    // More than a pipe holds both ways: feeding and collecting must interleave.
    piped.input.assign(4 << 20, 'x');
    // 4 << 20 is 4 MiB, while a Linux pipe holds 64 KiB by default. Writing all the input before
    // reading would block both sides: cat stops reading once nobody empties its output.
    EXPECT_EQ(run({"cat"}, piped)->output.size(), piped.input.size());
    // A child that never reads its input does not hold the call.
    EXPECT_EQ(exit_text(run({"true"}, piped)->status), "Some(0)");
    // Input::empty reads end of file at once instead of waiting for a terminal.
    EXPECT_EQ(run({"cat"})->output, "");
}

TEST(Run, EveryChildLeadsItsOwnGroupAndANewSessionToo) {
    for (bool new_session : {false, true}) {
        RunOptions o;
        o.spawn.new_session = new_session;
        // cat runs without a shell in between, so /proc/self is the very process that run started.
        auto r = run({"cat", "/proc/self/stat"}, o);
        ASSERT_TRUE(r);
        // The second field of stat is the program's name in parentheses, which may hold spaces or
        // parentheses itself. Reading starts two characters after the last ")", at the state,
        // followed by parent, group and session.
        std::istringstream fields(r->output.substr(r->output.rfind(')') + 2));
        std::string state, ppid, pgrp, sid;
        fields >> state >> ppid >> pgrp >> sid;
        const std::string pid = r->output.substr(0, r->output.find(' '));
        EXPECT_EQ(pgrp, pid) << "new session " << new_session;
        // Without new_session the child stays in the session of the test, whose id is another
        // process's pid. A session leader also leads its group, so the check above holds in both
        // rounds.
        EXPECT_EQ(sid == pid, new_session);
    }
}

// Whether pid is gone: no such process, or a zombie nobody reaped yet (the
// grandchildren below go to init or a subreaper when their shell ends).
bool is_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // For a process that no longer exists the file does not open, and getline on the failed stream
    // is false.
    if (!std::getline(stat, line)) return true;
    // The state is the one letter two places after the last ")": "123 (sleep) Z 1" gives "Z".
    return line.substr(line.rfind(')') + 2, 1) == "Z";
}

// A shell that starts a program of its own, waits for it and prints its pid.
Child parent_of_a_sleeper(pid_t& grandchild) {
    // The pid is printed before the wait, and the wait keeps the shell alive as the parent of the
    // sleep until a signal ends it.
    auto c = spawn({"sh", "-c", "sleep 300 & echo $!; wait"});
    EXPECT_TRUE(c) << c.error();
    std::string line;
    // The line may arrive in pieces, so chunks are joined until the newline. A failed or empty
    // read leaves the loop; if nothing was read by then, std::stol below throws and the test
    // fails.
    while (line.find('\n') == std::string::npos) {
        auto chunk = c->read_output_for(10s);
        if (!chunk || chunk->empty()) break;
        line += *chunk;
    }
    grandchild = static_cast<pid_t>(std::stol(line));
    return std::move(*c);
}

// A signal sent to the shell alone would leave its sleep running, so the end of both processes is
// checked, for each way of ending a child.
TEST(Child, EndingAChildEndsWhatItStarted) {
    const struct {
        const char* name;
        void (*end)(Child&);
        int signal;
    } cases[] = {
        {"terminate", [](Child& c) { c.terminate(); }, SIGTERM},
        {"kill", [](Child& c) { c.kill(); }, SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pid_t sleeper = 0;
        Child shell = parent_of_a_sleeper(sleeper);
        // Without this check a sleep that never started would pass for one that was ended.
        ASSERT_FALSE(is_gone(sleeper));
        c.end(shell);
        // This reaps the shell only. The sleep is not a child of the test and cannot be waited
        // for, hence the polling of /proc below.
        auto status = shell.wait();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->signal, c.signal);
        EXPECT_TRUE(wait_until([&] { return is_gone(sleeper); })) << "sleep 300 still runs";
    }
}

TEST(Run, LimitEndsWhatTheProgramStarted) {
    testenv::TempDir dir;
    RunOptions o;
    o.limit = 1s;
    // With sh -c the first argument after the script is $0, here the path of the pid file. The
    // shell then waits for its sleep, so only the limit can end the call in good time.
    auto r = run({"sh", "-c", "sleep 300 & echo $! > \"$0\"; wait", dir / "pid"}, o);
    // Reaching the limit is not an error of run: the result is there, and timed_out tells what
    // happened.
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timed_out);
    const pid_t sleeper = static_cast<pid_t>(std::stol(testenv::read_file(dir / "pid")));
    EXPECT_TRUE(wait_until([&] { return is_gone(sleeper); })) << "sleep 300 still runs";
}

// end_children closes the module for good, so it runs in a child process.
TEST(EndChildrenDeathTest, KillsEveryGroupAndRefusesNewChildren) {
    // In this style googletest runs the test binary anew for the child instead of going on from a
    // bare fork, so threads of the parent play no part in it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code carries the verdict out of the child: 0 only if the shell died of SIGKILL, its
    // sleep is gone and a later spawn is refused with the closing message. _Exit leaves at once,
    // without destructors or exit handlers.
    EXPECT_EXIT(
        {
            pid_t sleeper = 0;
            Child shell = parent_of_a_sleeper(sleeper);
            end_children();
            const bool ended = shell.wait()->signal == SIGKILL;
            const bool gone = wait_until([&] { return is_gone(sleeper); });
            const bool refused =
                spawn({"true"}).error() == std::string("la aplicación se está cerrando");
            std::_Exit(ended && gone && refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Run, LimitKillsAHungProgram) {
    RunOptions o;
    o.limit = 300ms;
    const auto start = Clock::now();
    auto r = run({"sleep", "30"}, o);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(exit_text(r->status), "None");
    // Both bounds matter: not cut short before the 300 ms, and ended well before the 30 s that the
    // program would take by itself.
    EXPECT_GE(Clock::now() - start, 300ms);
    EXPECT_LT(Clock::now() - start, 10s);
}

TEST(Run, GrandchildHoldingTheOutputDoesNotHoldTheCall) {
    const auto start = Clock::now();
    // The background sleep inherits the shell's output and keeps it open for 20 s. A run that read
    // up to end of file would take that long; it has to return soon after the shell ends, with
    // what was printed so far.
    auto r = run({"sh", "-c", "sleep 20 & echo started"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->output, "started\n");
    EXPECT_LT(Clock::now() - start, 10s);
}

TEST(Child, TryWaitTerminateAndKill) {
    auto c = spawn({"sleep", "30"});
    ASSERT_TRUE(c);
    // The answer has two layers: the outer one says whether asking worked, the inner one is empty
    // while the child still runs.
    auto early = c->try_wait();
    ASSERT_TRUE(early);
    EXPECT_FALSE(*early);
    c->terminate();
    auto status = c->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGTERM);
    EXPECT_EQ(exit_text(*status), "None");
    c->kill();  // a reaped child is never signalled again
    // Waiting again after the child was reaped must still succeed, although the system no longer
    // knows that process.
    EXPECT_TRUE(c->wait());

    SpawnOptions ignores;
    ignores.output = Output::discard;
    testenv::TempDir dir;
    const std::string trapped = dir / "trapped";
    // exec replaces the shell by sleep under the same pid, so the signals below reach the sleep
    // directly.
    auto stubborn =
        spawn({"sh", "-c", "trap '' TERM; echo > \"$0\"; exec sleep 30", trapped}, ignores);
    ASSERT_TRUE(stubborn);
    // sh writes the file once its trap is in place (sleep inherits the ignored TERM).
    ASSERT_TRUE(testenv::wait_until([&] { return std::filesystem::exists(trapped); }));
    stubborn->terminate();
    // SIGTERM is ignored, so the 300 ms pass and the wait succeeds with an empty inner value: a
    // limit reached is no error here either.
    auto still = stubborn->wait_for(300ms);
    ASSERT_TRUE(still);
    EXPECT_FALSE(*still);
    stubborn->kill();
    EXPECT_EQ(stubborn->wait()->signal, SIGKILL);
}

TEST(Child, WaitForTheEndOrAReadableDescriptor) {
    enum class Other { silent, written, none, not_open };
    const struct {
        const char* name;
        std::vector<std::string> argv;
        Other other;
        std::optional<Wake> woke;  // nothing: the wait fails
    } cases[] = {
        {"the child ends first", {"sh", "-c", "exit 3"}, Other::silent, Wake::ended},
        {"the descriptor is readable first", {"sleep", "30"}, Other::written, Wake::readable},
        {"neither within the limit", {"sleep", "30"}, Other::silent, Wake::limit},
        {"no descriptor: only the end counts", {"sleep", "30"}, Other::none, Wake::limit},
        {"a descriptor that is not open", {"sleep", "30"}, Other::not_open, std::nullopt},
    };
    for (const auto& c : cases) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // The write end has to stay open during the wait: once it is closed, the read end counts
        // as readable because of end of file, and the silent cases would wake early.
        const Fd read_end(fds[0]), write_end(fds[1]);
        if (c.other == Other::written) {
            ASSERT_EQ(::write(write_end.get(), "x", 1), 1);
        }
        // -1 stands for no descriptor at all. 1'000'000 is a number that is not open in this
        // process, and waiting on it must fail instead of running into the limit.
        const int other = c.other == Other::none       ? -1
                          : c.other == Other::not_open ? 1'000'000
                                                       : read_end.get();
        auto child = spawn(c.argv);
        ASSERT_TRUE(child) << c.name;
        const auto t0 = Clock::now();
        auto woke = child->wait_for_or_readable(other, 300ms);
        const auto took = Clock::now() - t0;
        ASSERT_EQ(woke.ok(), c.woke.has_value()) << c.name;
        if (c.woke) {
            EXPECT_EQ(*woke, *c.woke) << c.name;
        }
        if (c.woke == Wake::limit) {
            EXPECT_GE(took, 300ms) << c.name;
        }
        EXPECT_LT(took, 10s) << c.name;
        // The wait has already collected the child, so try_wait has to give the exit code 3 from
        // what the Child remembers.
        if (c.woke == Wake::ended) {
            auto end = child->try_wait();
            ASSERT_TRUE(end && *end) << c.name << ": reaped by the wait";
            EXPECT_EQ((*end)->code, 3) << c.name;
        } else {
            // In the other cases sleep 30 is still running; it is ended and reaped before the next
            // case.
            child->kill();
            ASSERT_TRUE(child->wait()) << c.name;
        }
    }
    // The end wins when both have happened: the child is a zombie and the
    // descriptor holds data before the wait begins.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const Fd read_end(fds[0]), write_end(fds[1]);
    ASSERT_EQ(::write(write_end.get(), "x", 1), 1);
    auto child = spawn({"true"});
    ASSERT_TRUE(child);
    // The state is read from /proc because asking the child with try_wait would reap it and remove
    // the zombie the case needs.
    ASSERT_TRUE(wait_until([&] {
        std::ifstream stat("/proc/" + std::to_string(child->pid()) + "/stat");
        std::string line;
        std::getline(stat, line);
        return line.find(") Z ") != std::string::npos;
    }));
    EXPECT_EQ(*child->wait_for_or_readable(read_end.get(), 300ms), Wake::ended);
}

TEST(Child, WritingToAChildThatStoppedReadingFailsWithoutSigpipe) {
    SpawnOptions o;
    o.input = Input::pipe;
    auto c = spawn({"true"}, o);
    ASSERT_TRUE(c);
    // Once the child has ended, its end of the input pipe is closed, so the write below is sure to
    // find no reader. With SIGPIPE at its default action such a write would end the whole test
    // program.
    ASSERT_TRUE(c->wait());
    auto w = c->write_input("text");
    EXPECT_FALSE(w);
    EXPECT_EQ(w.error(), "Broken pipe");
}

TEST(Child, ReleasedAndDroppedChildrenAreReapedInTheBackground) {
    // The count is compared with what was there before, as the process may already have other
    // children. Zombies count too, so an ended child that nobody reaped keeps the number up.
    const auto before = children_of_self();
    const auto start = Clock::now();
    for (int i = 0; i < 20; ++i) {
        auto c = spawn({"sh", "-c", "exit 0"});
        ASSERT_TRUE(c);
        if (i % 2 == 0) c->release();  // the others are dropped unreaped
    }
    EXPECT_LT(Clock::now() - start, 10s);  // nobody waited for them here
    EXPECT_TRUE(wait_until([&] { return children_of_self().size() <= before.size(); }))
        << children_of_self().size() << " children left";
}

TEST(Child, NoDescriptorIsLeftBehind) {
    // The listing's own handle and the entries "." and ".." are part of both counts and cancel
    // out.
    const int before = open_fd_count();
    for (int i = 0; i < 200; ++i) {
        SpawnOptions o;
        o.input = Input::pipe;
        auto c = spawn({"cat"}, o);
        ASSERT_TRUE(c);
        (void)c->write_input("x");
        // cat ends only at end of file on its input, so this has to come before the reads to the
        // end, which would otherwise never return.
        c->close_input();
        EXPECT_EQ(c->read_output_to_end(), "x");
        EXPECT_EQ(c->read_error_to_end(), "");
        ASSERT_TRUE(c->wait());
    }
    EXPECT_EQ(open_fd_count(), before);
}

TEST(Child, ProgramSeesOnlyTheThreeStandardStreams) {
    // Our own descriptors (pipes of other children included) stay ours.
    const Fd extra(::dup(1));
    // dup leaves close-on-exec off, so the extra descriptor would appear in the listing if the
    // child simply inherited what is open here.
    auto r = run({"ls", "/proc/self/fd"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->output, "0\n1\n2\n3\n");  // 3 is ls's own directory handle
}

}  // namespace
}  // namespace quedra::sys
