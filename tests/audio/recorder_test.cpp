// The recorder against the real arecord. `null` records silence at once (no
// pacing), which suits timed recordings. Open-ended ones need a microphone
// that delivers in real time: an ALSA `file` PCM in the test's own asoundrc
// reads its capture data from a FIFO that the test feeds at 16 kHz. A busy
// device cannot be made here, so busy and missing-program cases use a
// stand-in arecord earlier on PATH.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "audio/audio_device.hpp"
#include "audio/recorder.hpp"
#include "audio/recording_file.hpp"
#include "support/test_env.hpp"
#include "sys/process.hpp"

namespace quedra::audio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testenv::ScopedEnv;
using testenv::TempDir;

struct WavInfo {
    std::uint16_t format = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    std::size_t data_bytes = 0;        // the bytes after the header
    std::uint32_t declared_bytes = 0;  // the header's own data length
};

WavInfo wav_info(const std::string& path) {
    const std::string b = testenv::read_file(path);
    WavInfo w;
    if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return w;
    std::memcpy(&w.format, b.data() + 20, 2);
    std::memcpy(&w.channels, b.data() + 22, 2);
    std::memcpy(&w.rate, b.data() + 24, 4);
    std::memcpy(&w.bits, b.data() + 34, 2);
    std::memcpy(&w.declared_bytes, b.data() + 40, 4);
    w.data_bytes = b.size() - 44;
    return w;
}

// Every test gets its own TMPDIR (so its own recording directory) and HOME
// (so its own kept-takes folder); XDG_RUNTIME_DIR is unset unless a test
// sets it.
class Recorder : public ::testing::Test {
  protected:
    TempDir tmp, home, bin;
    ScopedEnv tmpdir{"TMPDIR", tmp.path()};
    ScopedEnv runtime{"XDG_RUNTIME_DIR", std::nullopt};
    ScopedEnv home_env{"HOME", home.path()};
    ScopedEnv data_home{"XDG_DATA_HOME", std::nullopt};
    ScopedEnv device{"TARVO_AUDIO_DEVICE", "null"};
    RecorderSlot slot;

    void SetUp() override {
        ASSERT_EQ(recording_dir(), tmp.path() + "/quedra-" + std::to_string(::geteuid()));
    }
    // The files in the recording directory but for the instances' lock
    // files, by name.
    std::vector<std::string> takes() const {
        std::vector<std::string> names;
        if (!std::filesystem::exists(recording_dir())) return names;
        for (const auto& e : std::filesystem::directory_iterator(recording_dir())) {
            const std::string name = e.path().filename().string();
            if (!name.starts_with("instance-")) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    void TearDown() override {
        if (slot.recorder) {
            slot.recorder->kill();
            (void)slot.recorder->wait();
        }
    }

    // Lets the open-ended take gather at least 0.2 s of sound, stops it and
    // reads the stopped file (empty when the stop failed).
    WavInfo stop_with_sound(const std::string& take) {
        EXPECT_TRUE(
            testenv::wait_until([&] { return std::filesystem::file_size(take) > 44 + 6400; }, 20s));
        auto stopped = stop_recording(slot);
        EXPECT_TRUE(stopped) << stopped.error();
        if (!stopped) return {};
        EXPECT_EQ(stopped->path, take);
        EXPECT_FALSE(stopped->cut_short) << stopped->cut_short->error;
        return wav_info(stopped->path);
    }

    // A stand-in arecord first on PATH; `body` is its shell script.
    std::optional<ScopedEnv> path_env;
    void stand_in(const std::string& body) {
        testenv::write_script(bin.path(), "arecord", body);
        path_env.emplace("PATH", bin.path() + ":" + std::getenv("PATH"));
    }
};

// A real-time microphone: the ALSA device "quedramic" reads from a FIFO
// that a thread fills with 100 ms of silence every 100 ms while `feeding`.
// arecord's file PCM opens the FIFO when the device is opened, and that open
// waits for a writer: a microphone that opens its end late (`opens_after`,
// or only on open() when held_closed) is a device that is slow to start.
class Microphone {
  public:
    static constexpr std::optional<std::chrono::milliseconds> held_closed{};

    explicit Microphone(const std::string& home,
                        std::optional<std::chrono::milliseconds> opens_after = 0ms)
        : fifo_(home + "/mic") {
        ::mkfifo(fifo_.c_str(), 0600);
        testenv::write_file(home + "/.asoundrc",
                            "pcm.quedramic { type file slave.pcm \"null\" file \"/dev/null\" "
                            "infile \"" +
                                fifo_ + "\" format \"raw\" }\n");
        if (opens_after == 0ms) open();
        std::optional<Clock::time_point> opens_at;
        if (opens_after) opens_at = Clock::now() + *opens_after;
        thread_ = std::thread([this, opens_at] {
            const std::string chunk(3200, '\0');
            while (!stop_) {
                if (fd_ < 0 && opens_at && Clock::now() >= *opens_at) open();
                if (const int fd = fd_; fd >= 0 && feeding) {
                    (void)!::write(fd, chunk.data(), chunk.size());
                }
                std::this_thread::sleep_for(100ms);
            }
        });
    }
    ~Microphone() {
        stop_ = true;
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    // Opens the microphone's end of the FIFO (once).
    void open() {
        // Read-write so that opening never blocks and no write raises SIGPIPE.
        const int fd = ::open(fifo_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        int none = -1;
        if (!fd_.compare_exchange_strong(none, fd)) ::close(fd);
    }
    std::atomic<bool> feeding{true};

  private:
    std::string fifo_;
    std::atomic<int> fd_{-1};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(Recorder, TimedRecordingWritesA16kMonoWavOfTheClampedLength) {
    const struct {
        std::uint32_t asked, recorded;
    } cases[] = {{0, 1}, {1, 1}, {5, 5}, {30, 30}, {45, 30}};
    std::set<std::string> paths;
    for (const auto& c : cases) {
        auto path = start_recording(c.asked);
        ASSERT_TRUE(path) << path.error();
        EXPECT_TRUE(is_take_file(*path)) << *path;
        EXPECT_TRUE(paths.insert(*path).second) << "every take has its own file";
        const WavInfo w = wav_info(*path);
        EXPECT_EQ(w.format, 1);
        EXPECT_EQ(w.channels, 1);
        EXPECT_EQ(w.bits, 16);
        EXPECT_EQ(w.rate, 16000u);
        EXPECT_EQ(w.data_bytes, c.recorded * 32000u) << c.asked << " s asked";
    }
}

TEST_F(Recorder, ArgumentVectorAndDevice) {
    stand_in("printf '%s\\n' \"$@\" > \"$TMPDIR/argv\"; echo RIFF > \"${12}\"");
    const struct {
        const char* name;
        std::optional<std::string> device;
        std::optional<std::string> chosen;
        std::string expected;
    } cases[] = {
        {"unset: the system default", std::nullopt, std::nullopt, "default"},
        {"unset, a device chosen in the window", std::nullopt, "hw:CARD=USB,DEV=0",
         "hw:CARD=USB,DEV=0"},
        {"unset, an empty choice is the default", std::nullopt, "", "default"},
        {"set wins over the choice", "quedramic", "hw:CARD=USB,DEV=0", "quedramic"},
        {"empty is used verbatim", "", std::nullopt, ""},
        {"not UTF-8 counts as unset", "\xff", "hw:1", "hw:1"},
    };
    for (const auto& c : cases) {
        ScopedEnv env("TARVO_AUDIO_DEVICE", c.device);
        EXPECT_EQ(audio_device(c.chosen), c.expected) << c.name;
        auto path = start_recording(7, c.chosen);
        ASSERT_TRUE(path) << c.name << ": " << path.error();
        EXPECT_EQ(
            testenv::read_file(tmp / "argv"),
            "-q\n-D\n" + c.expected + "\n-d\n7\n-f\nS16_LE\n-r\n16000\n-c\n1\n" + *path + "\n")
            << c.name;
    }
}

TEST_F(Recorder, TimedFailures) {
    const struct {
        const char* name;
        std::string script;
        std::string error;
    } cases[] = {
        {"busy in English, any case",
         "echo 'audio open error: Device or resource BUSY' >&2; exit 1",
         "arecord: dispositivo null OCUPADO. Para `systemctl --user stop brelo-daemon brelo-ptt` "
         "si "
         "corren."},
        {"ocupado", "echo 'dispositivo ocupado' >&2; exit 1",
         "arecord: dispositivo null OCUPADO. Para `systemctl --user stop brelo-daemon brelo-ptt` "
         "si "
         "corren."},
        {"other failure, detail trimmed", "printf '  no such card \\n' >&2; exit 2",
         "arecord fallo (exit=Some(2), device=null): no such card"},
        {"ended by a signal", "kill -KILL $$", "arecord fallo (exit=None, device=null): "},
        {"success without a file", "exit 0", "arecord no produjo el fichero de salida"},
    };
    for (const auto& c : cases) {
        stand_in(c.script);
        auto r = start_recording(1);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
}

TEST_F(Recorder, MissingArecord) {
    ScopedEnv path("PATH", bin.path());
    EXPECT_EQ(start_recording(1).error(),
              "no se pudo lanzar arecord: No such file or directory. ¿Está instalado alsa-utils?");
    EXPECT_EQ(start_recording_continuous(slot).error(), "spawn arecord: No such file or directory");
    EXPECT_FALSE(slot.recorder);
}

TEST_F(Recorder, OpenEndedStartThatDies) {
    const std::string busy =
        "arecord: dispositivo null OCUPADO. Ejecuta `systemctl --user stop brelo-daemon "
        "brelo-ptt` (u otro proceso que use el mic).";
    const struct {
        const char* name;
        std::string script;
        std::string error;
    } cases[] = {
        {"busy", "echo 'Device or resource Busy' >&2; exit 1", busy},
        {"OCUPADO in capitals", "echo 'DISPOSITIVO OCUPADO' >&2; exit 1", busy},
        {"other", "printf 'cannot open\\n' >&2; exit 4",
         "arecord murió al arrancar (exit=Some(4), device=null): cannot open. No se pudo abrir el "
         "micrófono «null»: elige otro en «Micrófono»."},
        {"error output not UTF-8 counts as empty", "printf 'busy \\377' >&2; exit 1",
         "arecord murió al arrancar (exit=Some(1), device=null): . No se pudo abrir el micrófono "
         "«null»: elige otro en «Micrófono»."},
        // No device here makes the real arecord fail late: it fails at once or
        // records. A capture server that gives up after a while does this.
        {"fails 400 ms after starting, without a header",
         "sleep 0.4; echo 'audio open error: Input/output error' >&2; exit 1",
         "arecord murió al arrancar (exit=Some(1), device=null): audio open error: Input/output "
         "error. No se pudo abrir el micrófono «null»: elige otro en «Micrófono»."},
    };
    for (const auto& c : cases) {
        stand_in(c.script);
        auto r = start_recording_continuous(slot);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
        EXPECT_FALSE(slot.recorder) << c.name;
        EXPECT_EQ(takes(), std::vector<std::string>{}) << c.name << ": a failed take is deleted";
    }
    // The real arecord on a device that does not exist.
    path_env.reset();
    ScopedEnv unknown("TARVO_AUDIO_DEVICE", "quedra_no_such_pcm");
    auto r = start_recording_continuous(slot);
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error().rfind("arecord murió al arrancar (exit=Some(1), device=quedra_no_such_pcm): ", 0),
        0u)
        << r.error();
    EXPECT_NE(r.error().find("No se pudo abrir el micrófono «quedra_no_such_pcm»: elige otro en "
                             "«Micrófono»."),
              std::string::npos)
        << r.error();
}

TEST_F(Recorder, OpenEndedStartThenStopReturnsThePathAndTheFile) {
    Microphone mic(home.path());
    ScopedEnv device("TARVO_AUDIO_DEVICE", "quedramic");
    EXPECT_EQ(stop_recording(slot).error(), "no hay grabación en curso");

    auto started = start_recording_continuous(slot);
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(is_take_file(*started)) << *started;
    ASSERT_TRUE(slot.recorder);
    const WavInfo w = stop_with_sound(*started);
    EXPECT_EQ(w.rate, 16000u);
    EXPECT_GT(w.data_bytes, 6400u);
    // arecord ended on SIGTERM and wrote the true length into the header; one
    // killed after the 2 s wait would leave the length of the full 120 s.
    EXPECT_EQ(w.declared_bytes, w.data_bytes);
    EXPECT_EQ(stop_recording(slot).error(), "no hay grabación en curso");
    EXPECT_TRUE(testenv::children_of_self().empty());
}

TEST_F(Recorder, RecorderThatIgnoresSigtermIsKilledAfterAboutTwoSeconds) {
    // arecord blocked on a microphone that never sends a sample does not end
    // on SIGTERM.
    Microphone mic(home.path(), Microphone::held_closed);
    mic.feeding = false;
    mic.open();
    ScopedEnv device("TARVO_AUDIO_DEVICE", "quedramic");
    ASSERT_TRUE(start_recording_continuous(slot));
    // The start answers once the header is written, a moment before arecord
    // waits for the first sample; a SIGTERM before that still ends it.
    const std::string wchan = "/proc/" + std::to_string(slot.recorder->pid()) + "/wchan";
    ASSERT_TRUE(testenv::wait_until([&] {
        return testenv::read_file(wchan).find("pipe_read") != std::string::npos;
    })) << testenv::read_file(wchan);
    const auto t0 = Clock::now();
    auto stopped = stop_recording(slot);
    const auto took = Clock::now() - t0;
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_GE(took, 2000ms);
    EXPECT_LT(took, 6000ms);
    EXPECT_TRUE(testenv::children_of_self().empty());
}

TEST_F(Recorder, SecondStartLeavesOneRecorder) {
    Microphone mic(home.path());
    ScopedEnv device("TARVO_AUDIO_DEVICE", "quedramic");
    ASSERT_TRUE(start_recording_continuous(slot));
    const pid_t first = slot.recorder->pid();
    ASSERT_TRUE(start_recording_continuous(slot));
    EXPECT_NE(slot.recorder->pid(), first);
    EXPECT_EQ(testenv::children_of_self(), std::vector<pid_t>{slot.recorder->pid()});

    // Two starts at once: one recorder is kept, the other killed and reaped.
    std::thread other([&] { EXPECT_TRUE(start_recording_continuous(slot)); });
    EXPECT_TRUE(start_recording_continuous(slot));
    other.join();
    ASSERT_TRUE(slot.recorder);
    EXPECT_EQ(testenv::children_of_self(), std::vector<pid_t>{slot.recorder->pid()});
    EXPECT_TRUE(stop_recording(slot));
}

TEST_F(Recorder, SlowMicrophoneStartsOnceItHasOpenedAndKeepsItsSamples) {
    const auto t0 = Clock::now();
    Microphone mic(home.path(), 500ms);
    ScopedEnv device("TARVO_AUDIO_DEVICE", "quedramic");
    auto started = start_recording_continuous(slot);
    const auto took = Clock::now() - t0;
    ASSERT_TRUE(started) << started.error();
    EXPECT_GE(took, 500ms);
    // Started means arecord has the device open: its header is in the take.
    EXPECT_GE(std::filesystem::file_size(*started), 44u);
    const WavInfo w = stop_with_sound(*started);
    EXPECT_GT(w.data_bytes, 6400u);
    EXPECT_EQ(w.declared_bytes, w.data_bytes);
}

TEST_F(Recorder, StopDuringTheStartCheckFindsNothing) {
    // The microphone stays closed until the stop has been answered, so the
    // start is still in its check when the stop comes.
    Microphone mic(home.path(), Microphone::held_closed);
    ScopedEnv device("TARVO_AUDIO_DEVICE", "quedramic");
    std::optional<Result<std::string>> started;
    std::thread start([&] { started = start_recording_continuous(slot); });
    ASSERT_TRUE(testenv::wait_until([&] {
        std::lock_guard lock(slot.mutex);
        return slot.starts == 1;
    }));
    EXPECT_EQ(stop_recording(slot).error(), "no hay grabación en curso");
    mic.open();
    start.join();
    ASSERT_TRUE(*started) << started->error();
    ASSERT_TRUE(testenv::wait_until(
        [&] { return std::filesystem::file_size(**started) > 44 + 3200; }, 20s));
    auto stopped = stop_recording(slot);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(stopped->path, **started);
    EXPECT_GT(wav_info(stopped->path).data_bytes, 3200u);
}

TEST_F(Recorder, StartThatNeverGetsAHeaderFailsAfterThreeSeconds) {
    Microphone mic(home.path(), Microphone::held_closed);  // nobody ever opens it
    ScopedEnv device("TARVO_AUDIO_DEVICE", "quedramic");
    const auto t0 = Clock::now();
    auto r = start_recording_continuous(slot);
    const auto took = Clock::now() - t0;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "arecord no empezó a grabar en 3 s (device=quedramic). No se pudo abrir el "
              "micrófono «quedramic»: elige otro en «Micrófono».");
    EXPECT_GE(took, 3000ms);
    EXPECT_LT(took, 10000ms);
    EXPECT_FALSE(slot.recorder);
    EXPECT_EQ(takes(), std::vector<std::string>{});
    EXPECT_TRUE(testenv::children_of_self().empty());
}

TEST_F(Recorder, TakesGoToTheSessionsRuntimeFolderWhenItIsPrivate) {
    TempDir run, open_run;
    ::chmod(run.path().c_str(), 0700);
    ::chmod(open_run.path().c_str(), 0755);
    const std::string fallback = tmp.path() + "/quedra-" + std::to_string(::geteuid());
    const struct {
        const char* name;
        std::optional<std::string> runtime;
        std::string folder;
    } cases[] = {
        {"private runtime folder", run.path(), run / "quedra"},
        {"unset", std::nullopt, fallback},
        {"empty", "", fallback},
        {"relative", "run", fallback},
        {"missing", run / "gone", fallback},
        {"open to others", open_run.path(), fallback},
    };
    for (const auto& c : cases) {
        ScopedEnv env("XDG_RUNTIME_DIR", c.runtime);
        auto take = start_recording(1);
        ASSERT_TRUE(take) << c.name << ": " << take.error();
        EXPECT_EQ(std::filesystem::path(*take).parent_path(), c.folder) << c.name;
        EXPECT_EQ(recording_dir(), c.folder) << c.name;
        EXPECT_TRUE(is_private_dir(c.folder)) << c.name;
        EXPECT_TRUE(is_take_file(*take)) << c.name;
        EXPECT_TRUE(discard_take(*take)) << c.name;
    }
    EXPECT_TRUE(std::filesystem::is_empty(open_run.path()));
}

// Something else at the folder's place is never used: a private folder
// beside it takes the takes, and the console says why.
TEST_F(Recorder, AFolderThatIsNotPrivateIsReplacedByOneBesideIt) {
    const std::string dir = recording_dir();
    // Outside TMPDIR, which each case clears.
    struct Elsewhere {
        std::string dir;
        const std::string& path() const { return dir; }
    } elsewhere{home / "elsewhere"};
    ::mkdir(elsewhere.path().c_str(), 0700);
    using Prepare = void (*)(const std::string& dir, const std::string& elsewhere);
    const struct {
        const char* name;
        Prepare prepare;
        std::string reason;
        bool needs_root = false;
    } cases[] = {
        {"open to others",
         [](const std::string& d, const std::string&) { ::mkdir(d.c_str(), 0755); },
         "permite el acceso a otros usuarios (modo 0755)"},
        {"a link to another folder",
         [](const std::string& d, const std::string& e) { (void)!::symlink(e.c_str(), d.c_str()); },
         "es un enlace"},
        {"a plain file",
         [](const std::string& d, const std::string&) { testenv::write_file(d, "", 0600); },
         "no es una carpeta"},
        {"another user's, made first",
         [](const std::string& d, const std::string&) {
             ::mkdir(d.c_str(), 0700);
             (void)!::chown(d.c_str(), 65534, 65534);
         },
         "es de otro usuario (uid 65534)", true},
    };
    for (const auto& c : cases) {
        if (c.needs_root && ::geteuid() != 0) {
            std::printf("SKIPPED: %s (giving a folder to another user needs root)\n", c.name);
            continue;
        }
        std::filesystem::remove_all(tmp.path());
        std::filesystem::create_directory(tmp.path());
        c.prepare(dir, elsewhere.path());
        // Another TMPDIR and back: the choice is made afresh.
        {
            ScopedEnv other("TMPDIR", elsewhere.path());
            (void)recording_dir();
        }

        ::testing::internal::CaptureStderr();
        auto timed = start_recording(1);
        auto open_ended = start_recording_continuous(slot);
        const std::string console = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(timed) << c.name << ": " << timed.error();
        ASSERT_TRUE(open_ended) << c.name << ": " << open_ended.error();
        ASSERT_TRUE(stop_recording(slot)) << c.name;

        const std::string folder = std::filesystem::path(*timed).parent_path();
        EXPECT_EQ(std::filesystem::path(*open_ended).parent_path(), folder) << c.name;
        EXPECT_EQ(folder.rfind(dir + "-", 0), 0u) << c.name << ": " << folder;
        EXPECT_TRUE(is_private_dir(folder)) << c.name;
        EXPECT_EQ(recording_dir(), folder) << c.name;
        EXPECT_TRUE(is_take_file(*timed)) << c.name;
        EXPECT_NE(console.find("quedra: la carpeta de grabación " + dir + " " + c.reason +
                               ": no se usa; las grabaciones van a " + folder),
                  std::string::npos)
            << c.name << ": " << console;
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path())) << c.name;

        // A later choice finds that private folder again, and says so once.
        {
            ScopedEnv other("TMPDIR", elsewhere.path());
            (void)recording_dir();
        }
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(recording_dir(), folder) << c.name;
        EXPECT_EQ(recording_dir(), folder) << c.name;
        const std::string again = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(again.begin(), again.end(), '\n'), 1) << c.name << ": " << again;
        std::filesystem::remove_all(elsewhere.path());
        std::filesystem::create_directory(elsewhere.path());
    }
}

TEST_F(Recorder, ManyStartStopCyclesLeaveNoChildOrDescriptor) {
    Microphone mic(home.path());
    ScopedEnv device("TARVO_AUDIO_DEVICE", "quedramic");
    // The first take claims the folder for this instance: a lock file held
    // open for as long as the instance runs.
    ASSERT_TRUE(start_recording_continuous(slot));
    ASSERT_TRUE(stop_recording(slot));
    const int fds = testenv::open_fd_count();
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(start_recording_continuous(slot)) << i;
        ASSERT_TRUE(stop_recording(slot)) << i;
    }
    EXPECT_TRUE(testenv::children_of_self().empty());
    EXPECT_EQ(testenv::open_fd_count(), fds);
}

TEST_F(Recorder, TakesQueuedBehindEachOtherKeepTheirOwnFiles) {
    Microphone mic(home.path());
    ScopedEnv device("TARVO_AUDIO_DEVICE", "quedramic");
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        auto started = start_recording_continuous(slot);
        ASSERT_TRUE(started) << started.error();
        std::this_thread::sleep_for(300ms);
        auto stopped = stop_recording(slot);
        ASSERT_TRUE(stopped) << stopped.error();
        EXPECT_EQ(stopped->path, *started) << "the stop answers its own take";
        paths.push_back(stopped->path);
    }
    // None of the later takes touched an earlier one's file.
    for (const auto& p : paths) {
        EXPECT_GT(wav_info(p).data_bytes, 3200u) << p;
    }
    EXPECT_EQ(takes().size(), 3u);
    for (const auto& p : paths) EXPECT_TRUE(discard_take(p));
    EXPECT_EQ(takes(), std::vector<std::string>{});
}

TEST_F(Recorder, AnAbandonedRecorderTakesItsFileWithIt) {
    Microphone mic(home.path());
    ScopedEnv device("TARVO_AUDIO_DEVICE", "quedramic");
    auto first = start_recording_continuous(slot);
    ASSERT_TRUE(first);
    auto second = start_recording_continuous(slot);
    ASSERT_TRUE(second);
    EXPECT_FALSE(std::filesystem::exists(*first));
    auto stopped = stop_recording(slot);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->path, *second);
}

TEST_F(Recorder, OnlyTakeFilesAreDiscarded) {
    auto take = start_recording(1);
    ASSERT_TRUE(take) << take.error();
    const std::string dir = recording_dir();
    const std::string kept = kept_takes_dir();
    ASSERT_EQ(kept, home.path() + "/.local/share/io.github.quedra.Desktop/takes");
    std::filesystem::create_directories(kept + "/sub");
    testenv::write_file(tmp / "take-AAAAAA.wav", "x");
    testenv::write_file(dir + "/notes.txt", "x", 0600);
    for (const char* name :
         {"/notes.txt", "/.copia-AAAAAA", "/sub/take-AAAAAA.wav", "/take-Kept12-abc123.wav"}) {
        testenv::write_file(kept + name, "x", 0600);
    }
    const struct {
        const char* name;
        std::string path;
    } refused[] = {
        {"outside the folder", tmp.path() + "/take-AAAAAA.wav"},
        {"another file of the folder", dir + "/notes.txt"},
        {"another file of the kept folder", kept + "/notes.txt"},
        {"a copy being made into the kept folder", kept + "/.copia-AAAAAA"},
        {"a take in a folder inside the kept folder", kept + "/sub/take-AAAAAA.wav"},
        {"the kept folder's parent", kept + "/../take-AAAAAA.wav"},
        {"climbing out", dir + "/../take-AAAAAA.wav"},
        {"the folder itself", dir},
        {"a relative path", "take-AAAAAA.wav"},
        {"a longer name", dir + "/take-AAAAAAA.wav"},
        {"an instance's lock file", dir + "/instance-AAAAAA.lock"},
        {"an instance id too short", dir + "/take-AAAAA-BBBBBB.wav"},
    };
    for (const auto& c : refused) {
        auto r = discard_take(c.path);
        EXPECT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), "no es un fichero de grabación: " + c.path) << c.name;
    }
    EXPECT_TRUE(std::filesystem::exists(tmp / "take-AAAAAA.wav"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/notes.txt"));
    for (const char* name : {"/notes.txt", "/.copia-AAAAAA", "/sub/take-AAAAAA.wav"})
        EXPECT_TRUE(std::filesystem::exists(kept + name)) << name;
    EXPECT_TRUE(discard_take(kept + "/take-Kept12-abc123.wav")) << "a kept take";
    EXPECT_FALSE(std::filesystem::exists(kept + "/take-Kept12-abc123.wav"));
    EXPECT_TRUE(discard_take(*take));
    EXPECT_FALSE(std::filesystem::exists(*take));
    EXPECT_TRUE(discard_take(*take)) << "a take already gone is fine";
}

// Other instances of the same user share the folder (a second login has a
// bus of its own). An instance here is what the app's is: a process holding
// an exclusive flock on its lock file, instance-<id>.lock, for as long as it
// runs; flock(1) holds one for the test.
class OtherInstance {
  public:
    OtherInstance(const std::string& dir, const std::string& id)
        : lock_(dir + "/instance-" + id + ".lock") {
        auto held = sys::spawn({"flock", "--exclusive", "--no-fork", lock_, "sleep", "600"});
        EXPECT_TRUE(held) << held.error();
        if (held) child_.emplace(std::move(*held));
        EXPECT_TRUE(testenv::wait_until([&] {
            return sys::run({"flock", "--nonblock", "--shared", lock_, "true"})->status.code != 0;
        })) << "flock never took "
            << lock_;
    }
    ~OtherInstance() { end(); }
    // The instance ends: its lock file stays behind, unlocked, as after a crash.
    void end() {
        if (!child_) return;
        child_->kill();
        (void)child_->wait();
        child_.reset();
    }

  private:
    std::string lock_;
    std::optional<sys::Child> child_;
};

TEST_F(Recorder, AtStartOnlyTakesOfEndedInstancesAreRemoved) {
    auto own = start_recording(1);
    ASSERT_TRUE(own) << own.error();
    const std::string dir = recording_dir();
    const std::string own_lock = "instance-" + own_instance(dir) + ".lock";
    auto put = [&](const std::string& name) {
        testenv::write_file(dir + "/" + name, "RIFF", 0600);
    };
    OtherInstance running(dir, "Runnin");
    OtherInstance crashed(dir, "Crashd");
    crashed.end();
    const struct {
        const char* name;
        std::string file;
        bool stays;
    } cases[] = {
        {"a take being recorded by another login", "take-Runnin-abc123.wav", true},
        {"a take of an instance that crashed", "take-Crashd-abc123.wav", false},
        {"a take of an instance whose lock file is gone", "take-Gone12-abc123.wav", false},
        {"a take of an earlier version (no instance)", "take-Old123.wav", false},
        {"the one file of older versions", "tarvo_rec.wav", false},
        {"a take of an ended instance that is still referred to", "take-Crashd-Kept12.wav", true},
        {"a file that is no take", "notes.txt", true},
        {"the crashed instance's lock file", "", false},
    };
    for (const auto& c : cases) {
        if (!c.file.empty()) put(c.file);
    }
    // The takes the history keeps in the data folder: no clean-up looks there.
    const std::string kept = kept_takes_dir();
    std::filesystem::create_directories(kept);
    ::chmod(kept.c_str(), 0700);
    const std::vector<std::string> kept_names = {"take-Crashd-abc124.wav", "take-Old124.wav",
                                                 "take-" + own_instance(dir) + "-abc124.wav"};
    for (const auto& name : kept_names) testenv::write_file(kept + "/" + name, "RIFF", 0600);
    remove_leftover_takes(
        [&](const std::string& path) { return path == dir + "/take-Crashd-Kept12.wav"; });
    for (const auto& c : cases) {
        const std::string file = c.file.empty() ? "instance-Crashd.lock" : c.file;
        EXPECT_EQ(std::filesystem::exists(dir + "/" + file), c.stays) << c.name;
    }
    EXPECT_TRUE(std::filesystem::exists(*own)) << "this instance's own take";
    EXPECT_TRUE(std::filesystem::exists(dir + "/" + own_lock));
    EXPECT_TRUE(std::filesystem::exists(dir + "/instance-Runnin.lock"));
    EXPECT_TRUE(is_take_file(dir + "/take-Runnin-abc123.wav"));

    // Quitting takes this instance's takes only, and its lock file.
    remove_own_takes();
    EXPECT_FALSE(std::filesystem::exists(*own));
    EXPECT_FALSE(std::filesystem::exists(dir + "/" + own_lock));
    EXPECT_TRUE(std::filesystem::exists(dir + "/take-Runnin-abc123.wav"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/take-Crashd-Kept12.wav"));

    // Once the other login has ended too, the next start removes its take.
    running.end();
    remove_leftover_takes();
    EXPECT_EQ(takes(), (std::vector<std::string>{"notes.txt"}));
    for (const auto& name : kept_names)
        EXPECT_TRUE(std::filesystem::exists(kept + "/" + name)) << "kept: " << name;

    // A folder others can read is not ours to clear.
    auto c = start_recording(1);
    ASSERT_TRUE(c);
    const std::string leftover = dir + "/take-Crashd-abc123.wav";
    put("take-Crashd-abc123.wav");
    ::chmod(dir.c_str(), 0755);
    remove_leftover_takes();
    EXPECT_TRUE(std::filesystem::exists(leftover));
    ::chmod(dir.c_str(), 0700);
}

// A recorder that stops before the stop comes: the take keeps what it holds
// and says what stopped it. Stand-ins play arecord's ways of ending early,
// writing a header and some sound first; the real one on a full folder is
// the next test.
TEST_F(Recorder, ATakeWhoseRecorderStoppedEarlySaysWhy) {
    const std::string header_and = "head -c 44 /dev/zero > \"${12}\"; head -c ";
    const struct {
        const char* name;
        std::string script;
        double recorded;
        std::string error;
    } cases[] = {
        {"ended with an error",
         header_and + "32000 /dev/zero >> \"${12}\"; echo 'x.wav: Input/output error' >&2; exit 1",
         1.0, "arecord se detuvo antes de tiempo (exit=Some(1)): x.wav: Input/output error."},
        {"ended by a signal", header_and + "16000 /dev/zero >> \"${12}\"; kill -KILL $$", 0.5,
         "arecord se detuvo antes de tiempo (exit=None)."},
        {"reached its 120 s limit", header_and + "3840000 /dev/zero >> \"${12}\"; exit 0", 120.0,
         "arecord se detuvo al llegar a su límite de 120 s."},
        {"still running, with far less sound than the time held",
         header_and + "16000 /dev/zero >> \"${12}\"; exec sleep 30", 0.5,
         "la grabación tiene menos sonido que el tiempo que duró."},
    };
    for (const auto& c : cases) {
        stand_in(c.script);
        auto started = start_recording_continuous(slot);
        ASSERT_TRUE(started) << c.name << ": " << started.error();
        std::this_thread::sleep_for(2500ms);
        auto stopped = stop_recording(slot);
        ASSERT_TRUE(stopped) << c.name << ": " << stopped.error();
        EXPECT_EQ(stopped->path, *started) << c.name << ": the take is kept";
        ASSERT_TRUE(stopped->cut_short) << c.name;
        EXPECT_EQ(stopped->cut_short->error, c.error) << c.name;
        EXPECT_DOUBLE_EQ(stopped->cut_short->recorded_seconds, c.recorded) << c.name;
        EXPECT_GE(stopped->cut_short->held_seconds, 2.5) << c.name;
        EXPECT_LT(stopped->cut_short->held_seconds, 30.0) << c.name;
        EXPECT_TRUE(std::filesystem::exists(*started)) << c.name;
        EXPECT_TRUE(testenv::children_of_self().empty()) << c.name;
    }
}

// The real arecord on a real microphone writing into a 96 kB folder: the
// folder fills after 3 s of sound. Mounting needs a private mount namespace,
// so the test runs itself again under unshare(1); where that is refused (not
// root), it says SKIPPED.
TEST_F(Recorder, AFullTakeFolderEndsTheTakeWithAMessage) {
    const char* inner = "QUEDRA_TEST_IN_MOUNT_NAMESPACE";
    if (std::getenv(inner) == nullptr) {
        ScopedEnv marked(inner, "1");
        const std::string self = std::filesystem::read_symlink("/proc/self/exe");
        auto run = sys::run({"unshare", "--mount", "--propagation", "private", self,
                             "--gtest_filter=Recorder.AFullTakeFolderEndsTheTakeWithAMessage"});
        ASSERT_TRUE(run) << run.error();
        if (!run->status.success() &&
            run->error_text().find("unshare failed") != std::string::npos) {
            std::printf("SKIPPED: no private mount namespace here: %s\n",
                        run->error_text().c_str());
            GTEST_SKIP() << "no private mount namespace: " << run->error_text();
        }
        EXPECT_TRUE(run->status.success()) << run->output << run->error_text();
        EXPECT_NE(run->output.find("[  PASSED  ] 1 test"), std::string::npos) << run->output;
        return;
    }
    TempDir small;
    ASSERT_EQ(::mount("tmpfs", small.path().c_str(), "tmpfs", 0, "size=96k,mode=0700"), 0)
        << std::strerror(errno);
    ScopedEnv runtime_dir("XDG_RUNTIME_DIR", small.path());
    Microphone mic(home.path());
    ScopedEnv device("TARVO_AUDIO_DEVICE", "quedramic");
    auto started = start_recording_continuous(slot);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(std::filesystem::path(*started).parent_path(), small / "quedra");
    std::this_thread::sleep_for(5s);
    auto stopped = stop_recording(slot);
    ASSERT_TRUE(stopped) << stopped.error();
    ASSERT_TRUE(stopped->cut_short) << "a 5 s take in a 96 kB folder";
    const CutShort& cut = *stopped->cut_short;
    EXPECT_GT(cut.recorded_seconds, 2.0);
    EXPECT_LT(cut.recorded_seconds, 3.1);
    EXPECT_GE(cut.held_seconds, 5.0);
    EXPECT_LT(cut.held_seconds, 10.0);
    EXPECT_EQ(cut.error.rfind("arecord se detuvo antes de tiempo (exit=Some(1)): ", 0), 0u)
        << cut.error;
    EXPECT_NE(cut.error.find("No space left on device"), std::string::npos) << cut.error;
    EXPECT_NE(cut.error.find("La carpeta de grabación " + small.path() + "/quedra está llena."),
              std::string::npos)
        << cut.error;
    // What was kept is a whole WAV file that says how much it holds.
    const WavInfo w = wav_info(stopped->path);
    EXPECT_EQ(w.rate, 16000u);
    EXPECT_GT(w.declared_bytes, 2u * 32000);
    EXPECT_LE(w.declared_bytes, w.data_bytes);

    // With the folder still full, the next take cannot start, and says why
    // rather than blaming the microphone.
    auto next = start_recording_continuous(slot);
    ASSERT_FALSE(next);
    EXPECT_NE(next.error().find("está llena."), std::string::npos) << next.error();
    EXPECT_EQ(next.error().find("Micrófono"), std::string::npos) << next.error();
    auto timed = start_recording(1);
    ASSERT_FALSE(timed);
    EXPECT_EQ(timed.error().rfind("arecord fallo (exit=Some(1), device=quedramic): ", 0), 0u)
        << timed.error();
    EXPECT_NE(timed.error().find("error. La carpeta de grabación " + small.path() +
                                 "/quedra está llena."),
              std::string::npos)
        << timed.error();
    ASSERT_TRUE(discard_take(stopped->path));
    release_take_folder();
    ASSERT_EQ(::umount(small.path().c_str()), 0) << std::strerror(errno);
}

// A take the history keeps for a retry (a dictation not recognised) stays
// through a quit; the start's clean-up spares it too (above).
TEST_F(Recorder, ATakeKeptForARetryOutlivesAQuit) {
    auto kept = new_take_file();
    auto queued = new_take_file();
    ASSERT_TRUE(kept && queued);
    discard_recording(slot, [&](const std::string& path) { return path == *kept; });
    EXPECT_TRUE(std::filesystem::exists(*kept));
    EXPECT_FALSE(std::filesystem::exists(*queued));
    EXPECT_TRUE(discard_take(*kept));
}

}  // namespace
}  // namespace quedra::audio
