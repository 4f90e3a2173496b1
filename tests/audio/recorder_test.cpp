// The recorder against the real arecord. `null` records silence at once (no
// pacing), which suits timed recordings. Open-ended ones need a microphone
// that delivers in real time: an ALSA `file` PCM in the test's own asoundrc
// reads its capture data from a FIFO that the test feeds at 16 kHz. A busy
// device cannot be made here, so busy and missing-program cases use a
// stand-in arecord earlier on PATH.
#include <fcntl.h>
#include <signal.h>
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

// Every test gets its own TMPDIR (so its own recording directory) and HOME.
class Recorder : public ::testing::Test {
  protected:
    TempDir tmp, home, bin;
    ScopedEnv tmpdir{"TMPDIR", tmp.path()};
    ScopedEnv home_env{"HOME", home.path()};
    ScopedEnv device{"TARVO_AUDIO_DEVICE", "null"};
    RecorderSlot slot;

    void SetUp() override {
        ASSERT_EQ(recording_dir(), tmp.path() + "/quedra-" + std::to_string(::geteuid()));
    }
    // The take files in the recording directory, by name.
    std::vector<std::string> takes() const {
        std::vector<std::string> names;
        if (!std::filesystem::exists(recording_dir())) return names;
        for (const auto& e : std::filesystem::directory_iterator(recording_dir()))
            names.push_back(e.path().filename().string());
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
        EXPECT_EQ(*stopped, take);
        return wav_info(*stopped);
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
    EXPECT_EQ(*stopped, **started);
    EXPECT_GT(wav_info(*stopped).data_bytes, 3200u);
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

TEST_F(Recorder, PrivateDirectoryIsCreatedAndCheckedBeforeEveryUse) {
    const std::string dir = recording_dir();
    ASSERT_TRUE(start_recording(1));
    struct stat st {};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::string refused =
        "directorio de grabación inseguro: " + dir +
        " (debe ser un directorio propio, no un enlace, y sin permisos para otros)";
    TempDir elsewhere;
    // Each case leaves something other than our private directory at its place.
    using Prepare = void (*)(const std::string& dir, const std::string& elsewhere);
    const struct {
        const char* name;
        Prepare prepare;
    } cases[] = {
        {"readable by others",
         [](const std::string& d, const std::string&) { ::mkdir(d.c_str(), 0755); }},
        {"a link to another directory",
         [](const std::string& d, const std::string& e) {
             ::chmod(e.c_str(), 0700);
             (void)!::symlink(e.c_str(), d.c_str());
         }},
        {"a plain file",
         [](const std::string& d, const std::string&) { testenv::write_file(d, "", 0600); }},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(dir);
        c.prepare(dir, elsewhere.path());
        EXPECT_EQ(start_recording(1).error(), refused) << c.name;
        EXPECT_EQ(start_recording_continuous(slot).error(), refused) << c.name;
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path())) << c.name;
    }
}

TEST_F(Recorder, PrivateDirectoryOwnedByAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
    const std::string dir = recording_dir();
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    const std::string refused =
        "directorio de grabación inseguro: " + dir +
        " (debe ser un directorio propio, no un enlace, y sin permisos para otros)";
    EXPECT_EQ(start_recording(1).error(), refused);
    EXPECT_EQ(start_recording_continuous(slot).error(), refused);
}

TEST_F(Recorder, ManyStartStopCyclesLeaveNoChildOrDescriptor) {
    Microphone mic(home.path());
    ScopedEnv device("TARVO_AUDIO_DEVICE", "quedramic");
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
        EXPECT_EQ(*stopped, *started) << "the stop answers its own take";
        paths.push_back(*stopped);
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
    EXPECT_EQ(*stopped, *second);
}

TEST_F(Recorder, OnlyTakeFilesAreDiscarded) {
    auto take = start_recording(1);
    ASSERT_TRUE(take) << take.error();
    const std::string dir = recording_dir();
    testenv::write_file(tmp / "take-AAAAAA.wav", "x");
    testenv::write_file(dir + "/notes.txt", "x", 0600);
    const struct {
        const char* name;
        std::string path;
    } refused[] = {
        {"outside the folder", tmp.path() + "/take-AAAAAA.wav"},
        {"another file of the folder", dir + "/notes.txt"},
        {"climbing out", dir + "/../take-AAAAAA.wav"},
        {"the folder itself", dir},
        {"a relative path", "take-AAAAAA.wav"},
        {"a longer name", dir + "/take-AAAAAAA.wav"},
    };
    for (const auto& c : refused) {
        auto r = discard_take(c.path);
        EXPECT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), "no es un fichero de grabación: " + c.path) << c.name;
    }
    EXPECT_TRUE(std::filesystem::exists(tmp / "take-AAAAAA.wav"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/notes.txt"));
    EXPECT_TRUE(discard_take(*take));
    EXPECT_FALSE(std::filesystem::exists(*take));
    EXPECT_TRUE(discard_take(*take)) << "a take already gone is fine";
}

TEST_F(Recorder, LeftoversOfACrashAreRemovedAtStart) {
    auto a = start_recording(1);
    auto b = start_recording(1);
    ASSERT_TRUE(a && b);
    const std::string dir = recording_dir();
    testenv::write_file(dir + "/tarvo_rec.wav", "old", 0600);
    testenv::write_file(dir + "/notes.txt", "kept", 0600);
    remove_leftover_takes();
    EXPECT_EQ(takes(), std::vector<std::string>{"notes.txt"});

    // A folder others can read is not ours to clear.
    auto c = start_recording(1);
    ASSERT_TRUE(c);
    ::chmod(dir.c_str(), 0755);
    remove_leftover_takes();
    EXPECT_TRUE(std::filesystem::exists(*c));
    ::chmod(dir.c_str(), 0700);
}

}  // namespace
}  // namespace quedra::audio
