#include "ptt/listener.hpp"

#include <dirent.h>
#include <glib.h>
#include <linux/input-event-codes.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <system_error>
#include <thread>

#include "sys/events.hpp"
#include "sys/fd.hpp"

namespace quedra::ptt::linux_impl {

namespace {

// Console lines: informational ones to standard output, problems to standard
// error, each flushed so that lines from several threads stay whole.
void say(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

void complain(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

std::string in_quotes(const std::string& path) {
    return "\"" + path + "\"";
}

// Every log line starts with this, a name from the product's earlier era kept
// on purpose: users and scripts filter the log by it.
constexpr const char* prefix = "[tarvo-ptt] ";

// The directory's entry names in the order it yields them.
Result<std::vector<std::string>> list_directory(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return Result<std::vector<std::string>>::failure(std::strerror(errno));
    std::unique_ptr<DIR, int (*)(DIR*)> guard(d, closedir);
    std::vector<std::string> names;
    while (dirent* entry = readdir(d)) names.emplace_back(entry->d_name);
    return names;
}

bool is_device_entry(const std::string& name) {
    return g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr) &&
           name.starts_with("event");
}

void emit_key_event(const char* name) {
    try {
        sys::emit_event(name, nullptr);
    } catch (const std::exception& e) {
        complain(std::string(prefix) + "emit " + name + ": " + e.what());
    }
}

// One listener thread for a keyboard in keyboards. Without a watched folder
// (keyboards null) it runs as long as io says; with one it also ends once
// the device's file is gone, since the watcher starts a new thread when a
// keyboard appears there again.
void start_listener_thread(const std::string& path, PttKeyCell& cell, const DeviceIo& io,
                           std::shared_ptr<KeyboardSet> keyboards) {
    try {
        std::thread([path, &cell, io, keyboards] {
            if (!keyboards) {
                listen_device(path, cell, io);
                return;
            }
            listen_device(path, cell, io, [&] { return keyboards->remove_if_gone(path); });
            keyboards->remove(path);
        }).detach();
    } catch (const std::system_error& e) {
        // No thread: this keyboard goes unwatched, the others still work.
        if (keyboards) keyboards->remove(path);
        complain(std::string(prefix) + in_quotes(path) + " thread: " + e.what());
    }
}

// The verdict on one candidate device: a keyboard to listen to, or the
// console line that says why not (empty for devices left out silently).
struct Verdict {
    bool keyboard = false;
    std::string problem;
};

Verdict judge(const std::string& path, const DeviceIo& io) {
    auto info = io.probe(path);
    if (!info)
        return {false, std::string(prefix) + "no abre " + in_quotes(path) + ": " + info.error()};
    if (!is_keyboard(*info)) return {};
    if (is_virtual_keyboard(*info)) {
        return {false, std::string(prefix) + "skip device virtual: " + info->name.value_or("?")};
    }
    return {true, ""};
}

// Watches dir for devices that appear (created, moved in, or made readable:
// udev sets a new node's group and permissions just after creating it) and
// starts a listener for each new keyboard. Ends when dir goes away.
void watch_folder(sys::Fd inotify, const std::string& dir, PttKeyCell& cell, const DeviceIo& io,
                  const std::shared_ptr<KeyboardSet>& keyboards) {
    // The last line written about each device, so that a device touched
    // again and again is not reported each time.
    std::map<std::string, std::string> told;
    auto consider = [&](const std::string& path) {
        if (keyboards->contains(path)) return;
        Verdict verdict = judge(path, io);
        if (!verdict.keyboard) {
            if (!verdict.problem.empty() && told[path] != verdict.problem)
                complain(verdict.problem);
            told[path] = verdict.problem;
            return;
        }
        told.erase(path);
        if (!keyboards->add(path)) return;
        say(std::string(prefix) + "teclado conectado: " + path);
        start_listener_thread(path, cell, io, keyboards);
    };

    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        const ssize_t n = ::read(inotify.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            complain(std::string(prefix) + "vigilancia de " + dir + ": " +
                     (n < 0 ? std::strerror(errno) : "fin") +
                     "; los teclados nuevos se verán al reiniciar");
            return;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) return;
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost: look at every device again.
                auto names = list_directory(dir);
                if (names) {
                    for (const auto& name : *names) {
                        if (is_device_entry(name)) consider(dir + "/" + name);
                    }
                }
                continue;
            }
            if (event->len == 0) continue;
            const std::string name(event->name);
            if (!is_device_entry(name)) continue;
            const std::string path = dir + "/" + name;
            if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                told.erase(path);
                continue;
            }
            consider(path);
        }
    }
}

// An inotify descriptor watching dir, or the failure.
Result<sys::Fd> watch(const std::string& dir) {
    sys::Fd fd(inotify_init1(IN_CLOEXEC));
    if (!fd) return Result<sys::Fd>::failure(std::strerror(errno));
    const std::uint32_t mask = IN_CREATE | IN_ATTRIB | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM |
                               IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    if (inotify_add_watch(fd.get(), dir.c_str(), mask) < 0) {
        return Result<sys::Fd>::failure(std::strerror(errno));
    }
    return fd;
}

}  // namespace

DeviceIo evdev_io() {
    DeviceIo io;
    io.probe = [](const std::string& path) -> Result<DeviceInfo> {
        auto device = EvdevDevice::open(path);
        if (!device) return Result<DeviceInfo>::failure(device.error());
        return device->describe();
    };
    io.open = [](const std::string& path) -> Result<EventReader> {
        auto device = EvdevDevice::open(path);
        if (!device) return Result<EventReader>::failure(device.error());
        auto shared = std::make_shared<EvdevDevice>(std::move(*device));
        return EventReader([shared] { return shared->next(); });
    };
    io.wait_before_reopen = [](const std::string&) {
        std::this_thread::sleep_for(std::chrono::seconds(5));
    };
    io.running = [](const std::string&) { return true; };
    return io;
}

bool is_keyboard(const DeviceInfo& info) {
    return info.has_typing_keys;
}

bool is_virtual_keyboard(const DeviceInfo& info) {
    std::string name = info.name.value_or("");
    for (char& c : name) c = static_cast<char>(g_ascii_tolower(c));
    for (const char* word : {"ydotoold", "virtual", "uinput"}) {
        if (name.find(word) != std::string::npos) return true;
    }
    return false;
}

std::vector<std::string> choose_keyboards(const std::string& dir, const DeviceIo& io) {
    auto names = list_directory(dir);
    if (!names) {
        complain(std::string(prefix) + "no se puede listar " + dir + ": " + names.error());
        return {};
    }
    std::vector<std::string> keyboards;
    for (const auto& name : *names) {
        if (!is_device_entry(name)) continue;
        std::string path = dir + "/" + name;
        Verdict verdict = judge(path, io);
        if (!verdict.problem.empty()) complain(verdict.problem);
        if (verdict.keyboard) keyboards.push_back(path);
    }
    return keyboards;
}

std::vector<std::string> KeyboardSet::paths() const {
    std::lock_guard lock(mutex_);
    return {paths_.begin(), paths_.end()};
}

bool KeyboardSet::contains(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return paths_.contains(path);
}

bool KeyboardSet::add(const std::string& path) {
    std::lock_guard lock(mutex_);
    return paths_.insert(path).second;
}

void KeyboardSet::remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    paths_.erase(path);
}

bool KeyboardSet::remove_if_gone(const std::string& path) {
    std::lock_guard lock(mutex_);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return false;
    paths_.erase(path);
    say(std::string(prefix) + in_quotes(path) + " desconectado; deja de escuchar");
    return true;
}

std::shared_ptr<const KeyboardSet> spawn_listeners(PttKeyCell& cell) {
    return spawn_listeners_from("/dev/input", cell, evdev_io());
}

std::shared_ptr<const KeyboardSet> spawn_listeners_from(const std::string& dir, PttKeyCell& cell,
                                                        const DeviceIo& io) {
    // The watch starts before the listing, so that no keyboard plugged in
    // between the two is missed; one already listed is skipped by the set.
    auto watched = watch(dir);
    auto keyboards = std::make_shared<KeyboardSet>();
    auto chosen = choose_keyboards(dir, io);
    if (chosen.empty()) {
        complain(std::string(prefix) + "WARNING: no se detectaron teclados en " + dir +
                 "/. ¿El usuario está en grupo `input`?");
    } else {
        say(std::string(prefix) + "escuchando en " + std::to_string(chosen.size()) +
            " teclado(s):");
    }
    for (const auto& path : chosen) {
        say("  - " + path);
        keyboards->add(path);
        start_listener_thread(path, cell, io, watched ? keyboards : nullptr);
    }
    if (!watched) {
        complain(std::string(prefix) + "no se vigila " + dir + ": " + watched.error() +
                 "; los teclados nuevos se verán al reiniciar");
        return keyboards;
    }
    try {
        std::thread([fd = std::make_shared<sys::Fd>(std::move(*watched)), dir, &cell, io,
                     keyboards] {
            watch_folder(std::move(*fd), dir, cell, io, keyboards);
        }).detach();
    } catch (const std::system_error& e) {
        complain(std::string(prefix) + "no se vigila " + dir + ": " + e.what() +
                 "; los teclados nuevos se verán al reiniciar");
    }
    return keyboards;
}

void listen_device_loop(const std::string& path, PttKeyCell& cell) {
    const DeviceIo io = evdev_io();  // runs for ever: io.running() is always true
    for (;;) listen_device(path, cell, io);
}

void listen_device(const std::string& path, PttKeyCell& cell, const DeviceIo& io,
                   const std::function<bool()>& gone) {
    while (io.running(path)) {
        auto reader = io.open(path);
        if (!reader) {
            // Unplugged for good: the folder's watcher listens again when a
            // keyboard appears under this path.
            if (gone && gone()) return;
            complain(std::string(prefix) + in_quotes(path) + " open: " + reader.error() +
                     "; reintento en 5s");
            io.wait_before_reopen(path);
            continue;
        }
        for (;;) {
            auto event = (*reader)();
            if (!event) {
                // Unplugged or broken: the reader closes the device, and the
                // next open either finds it again or retries every 5 s.
                complain(std::string(prefix) + in_quotes(path) + " fetch_events: " + event.error() +
                         "; reabrir");
                break;
            }
            if (event->type != EV_KEY) continue;
            // The key may change at any time; the cell is read at every key
            // event, whatever its code.
            if (event->code != cell.get() || cell.source() != KeySource::evdev) continue;
            if (event->value == 1) emit_key_event("ptt-press");
            if (event->value == 0) emit_key_event("ptt-release");
            // 2 is the keyboard's auto-repeat while the key is held.
        }
    }
}

}  // namespace quedra::ptt::linux_impl
