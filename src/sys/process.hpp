#pragma once

// The one way this application starts outside programs. A program is named
// and found through PATH, and gets its arguments as a vector: nothing ever
// passes through a shell. Whether a program is installed is found out by
// trying to start it (spawn fails with the system's description, for
// instance "No such file or directory").
//
// Every child is either waited for, or released: a released child (or a
// Child dropped before it was reaped) is reaped in the background as soon as
// it ends, without delaying the caller, so none is left as a zombie.
// A released child is on its own (wl-copy goes on serving the clipboard);
// every other child ends with the application (end_children).
//
// Every child leads a process group of its own (a child in a new session
// leads that session's first group), and every signal the module sends goes
// to the whole group: ending a child ends what it started and did not move
// elsewhere (a recogniser script's own programs). The children are thereby
// out of the terminal's foreground group, so a Ctrl+C in the terminal reaches
// only the application, which ends them as it quits.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/fd.hpp"
#include "sys/result.hpp"
#include "sys/text.hpp"

namespace quedra::sys {

// Where a child's standard input comes from.
enum class Input {
    empty,    // /dev/null: the child reads end of file at once
    inherit,  // the application's own standard input
    pipe,     // a pipe the caller writes with Child::write_input
};

// Where a child's standard output or error goes.
enum class Output {
    capture,  // a pipe the caller reads (run() collects it)
    discard,  // /dev/null
    inherit,  // the application's own stream
};

struct SpawnOptions {
    Input input = Input::empty;
    Output output = Output::capture;
    Output error = Output::capture;
    bool new_session = false;  // setsid() in the child before the program runs
};

// How a child ended: by itself with an exit code, or by a signal.
struct ExitStatus {
    std::optional<int> code;  // set when the child exited by itself
    int signal = 0;           // the ending signal otherwise

    bool success() const { return code == 0; }
};

// "Some(N)" for a child that exited by itself with code N, "None" for one
// ended by a signal.
std::string exit_text(const ExitStatus& status);

// What ended a Child::wait_for_or_readable.
enum class Wake {
    ended,     // the child ended; it has been reaped and try_wait() gives its end
    readable,  // the other descriptor is readable (nothing has been read from it)
    limit,     // neither happened in time
};

struct RunOptions;
struct Completed;

// A started child process and the application's ends of its pipes. Movable,
// not copyable. Dropping a Child that was not reaped releases it (see
// release()); it is never killed or waited for by the destructor.
class Child {
  public:
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }

    // Writes all of data into the input pipe. Fails when there is no pipe or
    // the child stopped reading (a closed pipe never raises SIGPIPE here).
    Status write_input(std::string_view data);
    // Closes the input pipe so the child sees end of file.
    void close_input();

    // Reads a captured stream until end of file (blocking). Empty when the
    // stream was not captured.
    std::string read_output_to_end();
    std::string read_error_to_end();
    // Waits at most `limit` for captured output and answers what one read
    // gives: some bytes, the empty string at end of file (or when the stream
    // was not captured), or nothing when none came in time.
    std::optional<std::string> read_output_for(std::chrono::milliseconds limit);

    // Whether the child has ended, without blocking. Nothing while it runs.
    Result<std::optional<ExitStatus>> try_wait();
    // Waits until the child has ended.
    Result<ExitStatus> wait();
    // Waits at most `limit`; nothing when the child still runs then.
    Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit);
    // Waits at most `limit` for the child's end or for `fd` to become
    // readable (or hung up), whichever comes first; when both have happened
    // the end is answered. A negative `fd` waits for the end only. Without a
    // pidfd from the kernel the end is noticed within about 5 ms. Fails when
    // the child cannot be waited for or `fd` is not open.
    Result<Wake> wait_for_or_readable(int fd, std::chrono::milliseconds limit);

    // SIGTERM and SIGKILL to the child's process group. Both do nothing once
    // the child has been reaped.
    void terminate();
    void kill();

    // Gives up every handle on the child without waiting: it is reaped in the
    // background when it ends. The Child is empty afterwards.
    void release();

  private:
    friend Result<Child> spawn(const std::vector<std::string>&, const SpawnOptions&);
    friend Result<Completed> run(const std::vector<std::string>&, const RunOptions&);
    Child() = default;

    pid_t pid_ = -1;  // -1 once reaped or released
    Fd pidfd_;        // ready when the child ends (when the kernel offers it)
    Fd input_, output_, error_;
    std::optional<ExitStatus> status_;
};

// Starts argv[0] (looked up on PATH) with argv as its arguments. Fails with
// the system's description of the failure when the program cannot be
// started (not found, not executable, or argv empty).
Result<Child> spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// A finished run: its end and whatever it wrote to captured streams.
struct Completed {
    ExitStatus status;
    std::string output;      // raw bytes
    std::string error;       // raw bytes
    bool timed_out = false;  // killed because it ran past the limit

    // The streams as text, every invalid UTF-8 sequence replaced by U+FFFD.
    std::string output_text() const { return utf8_lossy(output); }
    std::string error_text() const { return utf8_lossy(error); }
};

struct RunOptions {
    SpawnOptions spawn;  // Input::pipe is fed with `input` and then closed
    std::string input;
    // Past this the child is killed (SIGKILL) and reaped; nothing = no limit.
    std::optional<std::chrono::milliseconds> limit;
};

// Starts a program, collects its captured streams while it runs and waits
// for it. A grandchild that keeps a captured stream open does not hold the
// call once the child itself has ended. Fails only when the program cannot
// be started.
Result<Completed> run(const std::vector<std::string>& argv, const RunOptions& options = {});

// For quitting: kills (SIGKILL) the process group of every child that is
// neither reaped nor released, and makes every later spawn fail, so that no recorder, external
// recogniser or typing tool outlives the application. Released children are
// left alone. Any thread; the callers waiting for those children return.
void end_children();

// For settings a library reads before main (libgomp reads OMP_* in its
// constructor): unless `name` is set already, sets it to `value` and starts
// this same program once more in place, with `argv` (same process, same
// arguments; the running executable's resolved path, so the process keeps
// its name). Returns only when no restart was needed or the exec failed, in
// which case the program goes on as it is.
void restart_with_env(const char* name, const char* value, char** argv);

}  // namespace quedra::sys
