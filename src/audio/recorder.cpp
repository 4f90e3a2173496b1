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

bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The slot's old recorder, if any, is ended for good.
void kill_and_reap(std::optional<sys::Child> recorder) {
    if (!recorder) return;
    recorder->kill();
    (void)recorder->wait();
}

std::optional<sys::Child> take(RecorderSlot& slot) {
    std::lock_guard lock(slot.mutex);
    return std::exchange(slot.recorder, std::nullopt);
}

}  // namespace

Path start_recording(std::uint32_t seconds) {
    seconds = std::clamp<std::uint32_t>(seconds, 1, 30);
    auto path = prepare_recording_path();
    if (!path) return path;
    ::unlink(recording_path().c_str());
    const std::string device = audio_device();

    auto done = sys::run(arecord_argv(device, seconds, recording_path()));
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
    if (!file_exists(recording_path())) {
        return Path::failure("arecord no produjo el fichero de salida");
    }
    return path;
}

Path start_recording_continuous(RecorderSlot& slot) {
    kill_and_reap(take(slot));

    auto path = prepare_recording_path();
    if (!path) return path;
    ::unlink(recording_path().c_str());
    const std::string device = audio_device();

    sys::SpawnOptions options;
    options.input = sys::Input::inherit;
    options.output = sys::Output::discard;
    options.error = sys::Output::capture;
    auto started = sys::spawn(arecord_argv(device, 120, recording_path()), options);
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
                             ", device=" + device + "): " + std::string(sys::trim(text)));
    }

    // Two starts that overlapped both reach this point: the recorder started
    // later is the one whose file is at the path, so it is the one kept.
    std::optional<sys::Child> discarded;
    {
        std::lock_guard lock(slot.mutex);
        if (slot.recorder && slot.recorder_number > number) {
            discarded = std::move(recorder);
        } else {
            discarded = std::exchange(slot.recorder, std::move(recorder));
            slot.recorder_number = number;
        }
    }
    kill_and_reap(std::move(discarded));
    return path;
}

Path stop_recording(RecorderSlot& slot) {
    std::optional<sys::Child> recorder = take(slot);
    if (!recorder) return Path::failure("no hay grabación en curso");

    // arecord gets about 2 s after SIGTERM to close its file, then it is killed.
    recorder->terminate();
    auto ended = recorder->wait_for(2000ms);
    if (!ended) return Path::failure("wait: " + ended.error());
    kill_and_reap(std::move(recorder));

    const std::string path = recording_path();
    if (!file_exists(path)) return Path::failure("arecord no produjo fichero tras stop");
    return sys::utf8_lossy(path);
}

void discard_recording(RecorderSlot& slot) {
    kill_and_reap(take(slot));
    ::unlink(recording_path().c_str());
}

}  // namespace quedra::audio
