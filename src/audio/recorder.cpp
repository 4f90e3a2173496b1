#include "audio/recorder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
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

// The take file is created empty before arecord starts; arecord writes the
// WAV header as soon as it has opened the device.
bool has_content(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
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

struct Taken {
    std::optional<sys::Child> recorder;
    std::string path;
};

Taken take(RecorderSlot& slot) {
    std::lock_guard lock(slot.mutex);
    return {std::exchange(slot.recorder, std::nullopt), std::exchange(slot.path, {})};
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
        return Path::failure("arecord fallo (exit=" + sys::exit_text(done->status) +
                             ", device=" + device + "): " + detail);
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

    // A busy or missing device makes arecord give up within this time.
    std::this_thread::sleep_for(150ms);
    auto ended = recorder.try_wait();
    if (ended && *ended) {
        const std::string raw = recorder.read_error_to_end();
        const std::string text = sys::is_valid_utf8(raw) ? raw : std::string();
        const std::string lower = sys::ascii_lower(text);
        if (lower.find("ocupado") != std::string::npos || lower.find("busy") != std::string::npos) {
            return Path::failure("arecord: dispositivo " + device +
                                 " OCUPADO. Ejecuta `systemctl --user stop brelo-daemon "
                                 "brelo-ptt` (u otro proceso que use el mic).");
        }
        return Path::failure("arecord murió al arrancar (exit=" + sys::exit_text(**ended) +
                             ", device=" + device + "): " + std::string(sys::trim(text)) +
                             ". No se pudo abrir el micrófono «" + device +
                             "»: elige otro en «Micrófono».");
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
        }
    }
    guard.keep();
    kill_and_reap(std::move(discarded));
    if (!discarded_path.empty()) (void)discard_take(discarded_path);
    return path;
}

Path stop_recording(RecorderSlot& slot) {
    auto [recorder, path] = take(slot);
    if (!recorder) return Path::failure("no hay grabación en curso");
    TakeGuard guard(path);

    // arecord gets about 2 s after SIGTERM to close its file, then it is killed.
    recorder->terminate();
    auto ended = recorder->wait_for(2000ms);
    if (!ended) return Path::failure("wait: " + ended.error());
    kill_and_reap(std::move(recorder));

    if (!has_content(path)) return Path::failure("arecord no produjo fichero tras stop");
    guard.keep();
    return path;
}

void discard_recording(RecorderSlot& slot) {
    abandon(take(slot));
    // A timed recording cut short, and takes still queued for transcription,
    // would otherwise wait for the next start to be removed.
    remove_leftover_takes();
}

}  // namespace quedra::audio
