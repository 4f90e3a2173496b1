#include "sys/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "sys/xdg.hpp"

// Handed to posix_spawnp, so a child gets this process's environment as it stands at the moment of
// the start.
extern char** environ;

namespace quedra::sys {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Children that are neither reaped nor released, for end_children(). A pid
// leaves the set while its child is still a zombie, under the set's lock, so
// end_children() never signals a pid that another process has taken over.
struct LiveChildren {
    // Guards both fields below. spawn() holds it across a whole start and reap() across the final
    // waitpid; neither holds it while a child is still running its course.
    std::mutex mutex;
    std::unordered_set<pid_t> pids;
    bool closed = false;  // end_children() ran: nothing new starts
};

LiveChildren& live_children() {
    static LiveChildren* live = new LiveChildren;  // never destroyed: reached until _exit
    return *live;
}

void forget_child(pid_t pid) {
    std::lock_guard lock(live_children().mutex);
    live_children().pids.erase(pid);
}

// Reaps pid once it has ended: nothing while it runs (with WNOHANG), its raw
// status otherwise, -1 with errno on failure.
pid_t reap(pid_t pid, int& raw, bool block) {
    // WNOWAIT leaves the ended child a zombie, so its pid stays taken until the lock is held. The
    // wait, which may be long, happens here without the lock; otherwise end_children() and spawn()
    // would be stuck until this child ended.
    siginfo_t info{};
    int r;
    while ((r = ::waitid(P_PID, static_cast<id_t>(pid), &info,
                         WEXITED | WNOWAIT | (block ? 0 : WNOHANG))) < 0 &&
           errno == EINTR) {
    }
    if (r < 0) return -1;
    // With WNOHANG waitid also succeeds when nothing has ended yet; si_pid still being 0 tells the
    // two cases apart.
    if (info.si_pid == 0) return 0;
    // The waitpid below frees the pid, so the erase and the waitpid share one lock. The child is
    // already a zombie here, so the call does not hold the lock for long.
    std::lock_guard lock(live_children().mutex);
    live_children().pids.erase(pid);
    pid_t done;
    while ((done = ::waitpid(pid, &raw, 0)) < 0 && errno == EINTR) {
    }
    return done;
}

std::string describe_errno(int err) {
    return std::strerror(err);
}

// Fills code or signal, not both: a child that exits with 3 gives code 3 and signal 0, one killed
// by SIGKILL gives no code and signal 9.
ExitStatus status_from(int raw) {
    ExitStatus s;
    if (WIFEXITED(raw)) {
        s.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        s.signal = WTERMSIG(raw);
    }
    return s;
}

// A released child is reaped by a small thread of its own that blocks in
// waitpid: it costs nothing while the child runs and never delays the caller.
void reap_in_background(pid_t pid) {
    try {
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child stays unreaped, which is all we lose.
    }
}

// An empty Fd is a normal answer, not a failure: the wait loops then fall back to short poll
// timeouts and ask try_wait() again each round.
Fd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return Fd(static_cast<int>(fd));
    }
#endif
    (void)pid;
    return Fd();
}

// Blocks until every holder of the write end has closed it, grandchildren included. A read error
// ends the loop just as end of file does, and what was read so far is returned.
std::string read_to_end(Fd& fd) {
    std::string out;
    if (!fd) return out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    fd.reset();
    return out;
}

// Reads what is available without blocking; closes fd at end of file.
void read_available(Fd& fd, std::string& out) {
    // fd must be non-blocking, as run() makes it; on a blocking pipe the read after the last
    // available byte would wait.
    char buf[4096];
    while (fd) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            // The pipe is empty but still has a writer, so fd stays open for the next round.
            return;
        } else {
            fd.reset();
        }
    }
}

// A child that stopped reading must not end this process with SIGPIPE:
// while a guard lives, SIGPIPE is blocked in this thread, and one raised by
// our own write is swallowed before the old mask comes back.
class SigpipeGuard {
  public:
    SigpipeGuard() {
        sigemptyset(&pipe_set_);
        sigaddset(&pipe_set_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_mask_);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE pending before our write is not ours to swallow. The destructor then leaves it
        // alone, since a second one would merge with it and could not be told apart.
        was_pending_ = sigismember(&pending, SIGPIPE);
    }
    ~SigpipeGuard() {
        sigset_t pending;
        sigpending(&pending);
        if (!was_pending_ && sigismember(&pending, SIGPIPE)) {
            // A zero timeout takes the pending signal without waiting. This has to come before the
            // old mask is restored, because unblocking SIGPIPE would deliver it.
            const timespec zero{0, 0};
            while (sigtimedwait(&pipe_set_, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

  private:
    sigset_t pipe_set_, old_mask_;
    bool was_pending_ = false;
};

// Writes data into fd until it is all written or, on a non-blocking fd,
// until the pipe is full; data keeps what is left. 0 or the errno.
int write_all_or_some(int fd, std::string_view& data) {
    SigpipeGuard guard;
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n >= 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
        } else if (errno == EAGAIN) {
            // A full pipe is no error. With room for 65,536 bytes and 100,000 to write, data is
            // left holding the last 34,464 for the next call.
            return 0;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// Owns the two posix_spawn objects so that every early return in spawn() frees them; a copy would
// destroy them twice.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnActions() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnActions() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

// Sets up one standard stream of the child; `ours` receives the
// application's end of a pipe.
Status plan_stream(SpawnActions& sa, int target, bool pipe, bool devnull, Fd& ours, Fd& theirs) {
    if (pipe) {
        int fds[2];
        // O_CLOEXEC keeps both ends out of programs started elsewhere in the process. A stray copy
        // of a write end would keep the reader from ever seeing end of file.
        if (::pipe2(fds, O_CLOEXEC) != 0) return failed_status(describe_errno(errno));
        const bool child_reads = target == STDIN_FILENO;
        ours.reset(child_reads ? fds[1] : fds[0]);
        theirs.reset(child_reads ? fds[0] : fds[1]);
        // Only recorded here and carried out during the spawn, so theirs must stay open until
        // posix_spawnp has returned. The duplicate on target does not inherit close-on-exec.
        posix_spawn_file_actions_adddup2(&sa.actions, theirs.get(), target);
    } else if (devnull) {
        const int flags = target == STDIN_FILENO ? O_RDONLY : O_WRONLY;
        posix_spawn_file_actions_addopen(&sa.actions, target, "/dev/null", flags, 0);
    }
    return ok_status();
}

}  // namespace

// An ExitStatus with neither code nor signal, which run() gives when the wait itself fails, also
// reads "None".
std::string exit_text(const ExitStatus& status) {
    if (status.code) return "Some(" + std::to_string(*status.code) + ")";
    return "None";
}

// The source is left with pid_ -1, so its destructor releases nothing. status_ goes through
// exchange because a moved-from optional would still hold a value.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)),
      error_(std::move(other.error_)),
      status_(std::exchange(other.status_, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // The child held until now goes to the background reaper first; overwriting pid_ without
        // this would leave it a zombie and still listed for end_children().
        release();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::move(other.pidfd_);
        input_ = std::move(other.input_);
        output_ = std::move(other.output_);
        error_ = std::move(other.error_);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

Child::~Child() {
    release();
}

Status Child::write_input(std::string_view data) {
    if (!input_) return failed_status("no input pipe");
    // The pipe from spawn() is blocking, so this waits whenever it is full until the child reads
    // on. data is this method's own view, so the caller's is not shortened.
    const int err = write_all_or_some(input_.get(), data);
    if (err != 0) return failed_status(describe_errno(err));
    return ok_status();
}

void Child::close_input() {
    input_.reset();
}

std::string Child::read_output_to_end() {
    return read_to_end(output_);
}
std::optional<std::string> Child::read_output_for(std::chrono::milliseconds limit) {
    if (!output_) return std::string();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Rounded up: poll never gives up before the deadline has passed.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{output_.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return std::nullopt;
        char buf[4096];
        const ssize_t n = ::read(output_.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            output_.reset();
            return std::string();
        }
        return std::string(buf, static_cast<std::size_t>(n));
    }
}

std::string Child::read_error_to_end() {
    return read_to_end(error_);
}

Result<std::optional<ExitStatus>> Child::try_wait() {
    // The stored status is answered again on every later call, since a child can be reaped only
    // once. An empty Child answers nothing, just like a running one.
    if (status_ || pid_ < 0) return status_;
    int raw = 0;
    const pid_t r = reap(pid_, raw, false);
    if (r < 0) return Result<std::optional<ExitStatus>>::failure(describe_errno(errno));
    if (r == 0) return std::optional<ExitStatus>();
    status_ = status_from(raw);
    pidfd_.reset();
    return status_;
}

Result<ExitStatus> Child::wait() {
    if (status_) return *status_;
    if (pid_ < 0) return Result<ExitStatus>::failure("no child process");
    int raw = 0;
    const pid_t r = reap(pid_, raw, true);
    if (r < 0) return Result<ExitStatus>::failure(describe_errno(errno));
    status_ = status_from(raw);
    pidfd_.reset();
    return *status_;
}

Result<std::optional<ExitStatus>> Child::wait_for(milliseconds limit) {
    auto woke = wait_for_or_readable(-1, limit);
    if (!woke) return Result<std::optional<ExitStatus>>::failure(woke.error());
    // status_ was filled by the try_wait() inside the call that reported the end.
    return *woke == Wake::ended ? status_ : std::nullopt;
}

Result<Wake> Child::wait_for_or_readable(int fd, milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    bool readable = false;
    for (;;) {
        // Asked before readable is looked at, so when poll reports both descriptors, or the child
        // ends just after, the end wins. Each poll result therefore goes round the loop once
        // before it is returned.
        auto done = try_wait();
        if (!done) return Result<Wake>::failure(done.error());
        if (*done) return Wake::ended;
        if (readable) return Wake::readable;
        // Rounded up: poll never returns before the deadline has passed.
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return Wake::limit;
        // poll skips a negative descriptor and leaves its revents at 0, which is how fd -1 comes
        // to mean the end only.
        pollfd p[2] = {{fd, POLLIN, 0}, {pidfd_.get(), POLLIN, 0}};
        const int timeout =
            static_cast<int>(std::min<long long>(left.count(), pidfd_ ? 60'000 : 5));
        const int ready = ::poll(p, pidfd_ ? 2 : 1, timeout);
        if (ready < 0 && errno != EINTR) return Result<Wake>::failure(describe_errno(errno));
        if (ready > 0 && (p[0].revents & POLLNVAL))
            return Result<Wake>::failure(describe_errno(EBADF));
        // Any event counts, so a hang-up wakes the caller as data does. After EINTR this is false
        // and the loop recomputes the time left.
        readable = ready > 0 && p[0].revents != 0;
    }
}

// The child leads its group, so the group's id is its pid, which stays ours
// until the child is reaped.
void Child::terminate() {
    if (pid_ > 0 && !status_) ::kill(-pid_, SIGTERM);
}

void Child::kill() {
    if (pid_ > 0 && !status_) ::kill(-pid_, SIGKILL);
}

void Child::release() {
    if (pid_ > 0 && !status_) {
        // Must precede the background reaper, whose waitpid frees the pid without taking the lock.
        // From here on end_children() no longer kills this child.
        forget_child(pid_);
        reap_in_background(pid_);
    }
    pid_ = -1;
    status_.reset();
    pidfd_.reset();
    input_.reset();
    output_.reset();
    error_.reset();
}

Result<Child> spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
    if (argv.empty()) return Result<Child>::failure(describe_errno(EINVAL));
    SpawnActions sa;
    Child child;
    Fd in_theirs, out_theirs, err_theirs;
    for (const Status& s : {
             plan_stream(sa, STDIN_FILENO, options.input == Input::pipe,
                         options.input == Input::empty, child.input_, in_theirs),
             plan_stream(sa, STDOUT_FILENO, options.output == Output::capture,
                         options.output == Output::discard, child.output_, out_theirs),
             plan_stream(sa, STDERR_FILENO, options.error == Output::capture,
                         options.error == Output::discard, child.error_, err_theirs),
         }) {
        if (!s) return Result<Child>::failure(s.error());
    }
    // Nothing but the three standard streams reaches the program.
    posix_spawn_file_actions_addclosefrom_np(&sa.actions, 3);

    // The program starts with no blocked signals and default dispositions,
    // whatever this process ignores (SIGPIPE, for instance).
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&sa.attr, &none);
    posix_spawnattr_setsigdefault(&sa.attr, &all);
    // Every child leads a process group of its own (a new session is one
    // too), so that ending it ends whatever it started.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.new_session) {
        flags |= POSIX_SPAWN_SETSID;
    } else {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&sa.attr, 0);
    }
    posix_spawnattr_setflags(&sa.attr, flags);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    std::lock_guard lock(live_children().mutex);
    if (live_children().closed) return Result<Child>::failure("la aplicación se está cerrando");
    const int err = ::posix_spawnp(&pid, args[0], &sa.actions, &sa.attr, args.data(), environ);
    if (err != 0) return Result<Child>::failure(describe_errno(err));
    live_children().pids.insert(pid);
    child.pid_ = pid;
    child.pidfd_ = open_pidfd(pid);
    return child;
}

Result<Completed> run(const std::vector<std::string>& argv, const RunOptions& options) {
    auto started = spawn(argv, options.spawn);
    if (!started) return Result<Completed>::failure(started.error());
    Child& child = *started;
    // The input is fed while the output is collected, so a child that
    // writes before it has read everything cannot block both sides.
    std::string_view input = options.input;

    Completed done;
    const auto deadline =
        options.limit ? std::optional(Clock::now() + *options.limit) : std::nullopt;
    Fd& out = child.output_;
    Fd& err = child.error_;
    Fd& in = child.input_;
    for (Fd* fd : {&in, &out, &err}) {
        if (*fd) ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);
    }

    auto finish = [&](ExitStatus status) {
        read_available(out, done.output);
        read_available(err, done.error);
        done.status = status;
        return Result<Completed>(std::move(done));
    };
    auto kill_and_reap = [&] {
        child.kill();
        done.timed_out = true;
        auto status = child.wait();
        return finish(status ? *status : ExitStatus{});
    };

    for (;;) {
        auto ended = child.try_wait();
        if (ended && *ended) return finish(**ended);
        if (!ended) return finish(ExitStatus{});  // cannot happen for our own child

        int timeout = -1;
        if (deadline) {
            // Rounded up: the program is never killed before its limit.
            const auto left = std::chrono::ceil<milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) return kill_and_reap();
            timeout = static_cast<int>(std::min<long long>(left.count(), 60'000));
        }
        if (in && input.empty()) in.reset();
        pollfd fds[4];
        nfds_t n = 0;
        if (in) fds[n++] = pollfd{in.get(), POLLOUT, 0};
        for (Fd* fd : {&out, &err, &child.pidfd_}) {
            if (*fd) fds[n++] = pollfd{fd->get(), POLLIN, 0};
        }
        if (!child.pidfd_) timeout = timeout < 0 ? 10 : std::min(timeout, 10);
        if (n == 0 && timeout < 0) {
            auto status = child.wait();
            return finish(status ? *status : ExitStatus{});
        }
        if (::poll(fds, n, timeout) > 0) {
            // A child that stops reading is its own affair: its input is dropped.
            if (in && write_all_or_some(in.get(), input) != 0) in.reset();
            read_available(out, done.output);
            read_available(err, done.error);
        }
    }
}

void end_children() {
    std::lock_guard lock(live_children().mutex);
    live_children().closed = true;
    for (pid_t pid : live_children().pids) ::kill(-pid, SIGKILL);
}

void restart_with_env(const char* name, const char* value, char** argv) {
    // Also what ends the restart: the new run finds the variable set and goes on from here. An
    // empty value counts as set.
    if (std::getenv(name) != nullptr) return;
    if (::setenv(name, value, 1) != 0) return;
    const std::filesystem::path self = running_executable();
    if (self.empty()) return;
    ::execv(self.c_str(), argv);
}

}  // namespace quedra::sys
