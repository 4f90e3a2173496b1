#include "audio/recorder.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "audio/audio_device.hpp"
#include "audio/recording_file.hpp"
#include "sys/process.hpp"
#include "sys/text.hpp"

namespace quedra::audio {

namespace {

using namespace std::chrono_literals;
using Path = Result<std::string>;

std::vector<std::string> arecord_argv(const std::string& device, std::uint32_t seconds,
                                      const std::string& path) {
    return {"arecord", "-q",    "-D", device, "-d", std::to_string(seconds), "-f", "S16_LE",
            "-r",      "16000", "-c", "1",    path};
}

bool has_content(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// The take file is created empty before arecord starts; arecord writes the
// 44-byte WAV header as soon as it has opened the device.
constexpr std::uintmax_t header_bytes = 44;
constexpr double bytes_per_second = 16000 * 2;

bool has_header(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && std::uintmax_t(st.st_size) >= header_bytes;
}

// The seconds of sound in a take that arecord has written.
double recorded_seconds(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || std::uintmax_t(st.st_size) <= header_bytes) return 0;
    return double(std::uintmax_t(st.st_size) - header_bytes) / bytes_per_second;
}

// " La carpeta de grabación {folder} está llena." when the take's folder has
// less room than a second of sound left, else empty: arecord then says only
// "No space left on device" about the take.
std::string full_folder_note(const std::string& path) {
    const std::string dir = std::filesystem::path(path).parent_path();
    struct statvfs fs {};
    if (::statvfs(dir.c_str(), &fs) != 0) return {};
    if (double(fs.f_bavail) * double(fs.f_frsize) >= bytes_per_second) return {};
    return " La carpeta de grabación " + sys::utf8_lossy(dir) + " está llena.";
}

// Deletes a take that will not be handed to the page, unless kept.
class TakeGuard {
  public:
    explicit TakeGuard(std::string path) : path_(std::move(path)) {}
    TakeGuard(const TakeGuard&) = delete;
    TakeGuard& operator=(const TakeGuard&) = delete;
    ~TakeGuard() {
        if (!path_.empty()) (void)discard_take(path_);
    }
    void keep() { path_.clear(); }

  private:
    std::string path_;
};

// The slot's old recorder, if any, is ended for good.
void kill_and_reap(std::optional<sys::Child> recorder) {
    if (!recorder) return;
    recorder->kill();
    (void)recorder->wait();
}

// How long arecord gets to open the device: far longer than a device takes,
// even on a loaded machine, and short enough that a capture server that
// hangs does not keep the user waiting for a dictation that cannot come.
constexpr auto start_limit = 3s;

// Watches the take's folder, since arecord removes the empty take file and
// creates it anew once it has opened the device: a watch on the file itself
// would see none of its writes. Empty when inotify cannot be had.
sys::Fd watch_take_dir(const std::string& path) {
    const std::string dir = std::filesystem::path(path).parent_path();
    sys::Fd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (fd && ::inotify_add_watch(fd.get(), dir.c_str(),
                                  IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        fd.reset();
    }
    return fd;
}

// Reads the watch's pending events; only their arrival matters.
void drain(const sys::Fd& watch) {
    alignas(inotify_event) char events[4096];
    while (watch && ::read(watch.get(), events, sizeof events) > 0) {
    }
}

std::string died_at_start(sys::Child& recorder, const sys::ExitStatus& end,
                          const std::string& device, const std::string& path) {
    const std::string raw = recorder.read_error_to_end();
    const std::string text = sys::is_valid_utf8(raw) ? raw : std::string();
    const std::string lower = sys::ascii_lower(text);
    if (lower.find("ocupado") != std::string::npos || lower.find("busy") != std::string::npos) {
        return "arecord: dispositivo " + device +
               " OCUPADO. Ejecuta `systemctl --user stop brelo-daemon brelo-ptt` (u otro "
               "proceso que use el mic).";
    }
    const std::string died = "arecord murió al arrancar (exit=" + sys::exit_text(end) +
                             ", device=" + device + "): " + std::string(sys::trim(text)) + ".";
    // A folder with no room for the header is no fault of the microphone's.
    if (const std::string full = full_folder_note(path); !full.empty()) return died + full;
    return died + " No se pudo abrir el micrófono «" + device + "»: elige otro en «Micrófono».";
}

// Waits until arecord has written the WAV header into the take, which it
// does as soon as it has opened the device, or until it ends: a busy or
// missing device makes it end without one. An arecord still without a
// header after start_limit is killed and reaped. Ok when it records.
Status await_start(sys::Child& recorder, const std::string& path, const std::string& device,
                   const sys::Fd& watch) {
    const auto deadline = std::chrono::steady_clock::now() + start_limit;
    auto give_up = [&](std::string text) {
        recorder.kill();
        (void)recorder.wait();
        return failed_status(std::move(text));
    };
    for (;;) {
        auto ended = recorder.try_wait();
        if (!ended) return give_up("wait: " + ended.error());
        if (*ended) return failed_status(died_at_start(recorder, **ended, device, path));
        if (has_header(path)) return ok_status();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return give_up("arecord no empezó a grabar en " + std::to_string(start_limit.count()) +
                           " s (device=" + device + "). No se pudo abrir el micrófono «" + device +
                           "»: elige otro en «Micrófono».");
        }
        // Without inotify the file is looked at every 10 ms instead.
        auto woke = recorder.wait_for_or_readable(watch.get(), watch ? left : std::min(left, 10ms));
        if (!woke) return give_up("wait: " + woke.error());
        drain(watch);
    }
}

struct Taken {
    std::optional<sys::Child> recorder;
    std::string path;
    std::chrono::steady_clock::time_point started_at;
};

Taken take(RecorderSlot& slot) {
    std::lock_guard lock(slot.mutex);
    return {std::exchange(slot.recorder, std::nullopt), std::exchange(slot.path, {}),
            slot.started_at};
}

// Sound lost while arecord ran (an overrun, a device that stalled) beyond
// this share of the time held, and at least a second of it, cuts a take
// short: a device's own buffer and the start's moments stay well below it.
constexpr double lost_share = 0.2;
constexpr double lost_at_least = 1.0;

// What cut the take short, from how its recorder ended: `early` when it
// ended before the stop came, with its error output.
std::optional<CutShort> cut_short(const std::string& path, double held,
                                  const std::optional<sys::ExitStatus>& early,
                                  std::string_view error_output) {
    CutShort cut{recorded_seconds(path), held, {}};
    const std::string detail(sys::trim(error_output));
    if (early && early->success() && cut.recorded_seconds >= 119) {
        cut.error = "arecord se detuvo al llegar a su límite de 120 s.";
    } else if (early) {
        cut.error = "arecord se detuvo antes de tiempo (exit=" + sys::exit_text(*early) + ")" +
                    (detail.empty() ? "" : ": " + sys::utf8_lossy(detail)) + ".";
    } else if (held - cut.recorded_seconds > std::max(lost_at_least, held * lost_share)) {
        cut.error = "la grabación tiene menos sonido que el tiempo que duró.";
    } else {
        return std::nullopt;
    }
    cut.error += full_folder_note(path);
    return cut;
}

// An earlier recorder still in the slot when a new take starts: its take
// was never asked for, so it is ended and its file deleted.
void abandon(Taken taken) {
    kill_and_reap(std::move(taken.recorder));
    if (!taken.path.empty()) (void)discard_take(taken.path);
}

}  // namespace

Path start_recording(std::uint32_t seconds, const std::optional<std::string>& chosen_device) {
    seconds = std::clamp<std::uint32_t>(seconds, 1, 30);
    auto path = new_take_file();
    if (!path) return path;
    TakeGuard guard(*path);
    const std::string device = audio_device(chosen_device);

    auto done = sys::run(arecord_argv(device, seconds, *path));
    if (!done) {
        return Path::failure("no se pudo lanzar arecord: " + done.error() +
                             ". ¿Está instalado alsa-utils?");
    }
    if (!done->status.success()) {
        const std::string detail(sys::trim(done->error_text()));
        if (detail.find("ocupado") != std::string::npos ||
            sys::ascii_lower(detail).find("busy") != std::string::npos) {
            return Path::failure("arecord: dispositivo " + device +
                                 " OCUPADO. Para `systemctl --user stop brelo-daemon brelo-ptt` "
                                 "si corren.");
        }
        const std::string full = full_folder_note(*path);
        return Path::failure("arecord fallo (exit=" + sys::exit_text(done->status) + ", device=" +
                             device + "): " + detail + (full.empty() ? "" : "." + full));
    }
    if (!has_content(*path)) return Path::failure("arecord no produjo el fichero de salida");
    guard.keep();
    return path;
}

Path start_recording_continuous(RecorderSlot& slot,
                                const std::optional<std::string>& chosen_device) {
    abandon(take(slot));

    auto path = new_take_file();
    if (!path) return path;
    TakeGuard guard(*path);
    const std::string device = audio_device(chosen_device);

    // Watched before arecord starts, so none of its writes goes unseen.
    const sys::Fd watch = watch_take_dir(*path);
    sys::SpawnOptions options;
    options.input = sys::Input::inherit;
    options.output = sys::Output::discard;
    options.error = sys::Output::capture;
    auto started = sys::spawn(arecord_argv(device, 120, *path), options);
    if (!started) return Path::failure("spawn arecord: " + started.error());
    sys::Child recorder = std::move(*started);
    std::uint64_t number;
    {
        std::lock_guard lock(slot.mutex);
        number = ++slot.starts;
    }

    if (auto checked = await_start(recorder, *path, device, watch); !checked) {
        return Path::failure(checked.error());
    }

    // Two starts that overlapped both reach this point: the recorder started
    // later is kept, and the other one's take is deleted with it.
    std::optional<sys::Child> discarded;
    std::string discarded_path;
    {
        std::lock_guard lock(slot.mutex);
        if (slot.recorder && slot.recorder_number > number) {
            discarded = std::move(recorder);
            discarded_path = *path;
        } else {
            discarded = std::exchange(slot.recorder, std::move(recorder));
            discarded_path = std::exchange(slot.path, *path);
            slot.recorder_number = number;
            slot.started_at = std::chrono::steady_clock::now();
        }
    }
    guard.keep();
    kill_and_reap(std::move(discarded));
    if (!discarded_path.empty()) (void)discard_take(discarded_path);
    return path;
}

Result<StoppedTake> stop_recording(RecorderSlot& slot) {
    using R = Result<StoppedTake>;
    auto [recorder, path, started_at] = take(slot);
    if (!recorder) return R::failure("no hay grabación en curso");
    TakeGuard guard(path);
    const std::chrono::duration<double> held = std::chrono::steady_clock::now() - started_at;

    // An arecord that has ended already stopped by itself.
    auto before = recorder->try_wait();
    if (!before) return R::failure("wait: " + before.error());
    const std::optional<sys::ExitStatus> early = *before;

    // arecord gets about 2 s after SIGTERM to close its file, then it is killed.
    recorder->terminate();
    auto ended = recorder->wait_for(2000ms);
    if (!ended) return R::failure("wait: " + ended.error());
    recorder->kill();
    (void)recorder->wait();
    const std::string error_output = recorder->read_error_to_end();

    if (!has_content(path)) return R::failure("arecord no produjo fichero tras stop");
    guard.keep();
    return StoppedTake{path, cut_short(path, held.count(), early, error_output)};
}

void discard_recording(RecorderSlot& slot, const KeepTake& keep) {
    abandon(take(slot));
    // A timed recording cut short, and takes still queued for transcription,
    // would otherwise wait for the next start to be removed.
    remove_own_takes(keep);
}

}  // namespace quedra::audio
