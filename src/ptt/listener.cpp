#include "ptt/listener.hpp"

#include <dirent.h>
#include <glib.h>
#include <linux/input-event-codes.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "sys/events.hpp"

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

void start_listener_thread(const std::string& path, PttKeyCell& cell, const DeviceIo& io) {
    try {
        std::thread([path, &cell, io] { listen_device(path, cell, io); }).detach();
    } catch (const std::system_error& e) {
        // No thread: this keyboard goes unwatched, the others still work.
        complain(std::string(prefix) + in_quotes(path) + " thread: " + e.what());
    }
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
        auto info = io.probe(path);
        if (!info) {
            complain(std::string(prefix) + "no abre " + in_quotes(path) + ": " + info.error());
            continue;
        }
        if (!is_keyboard(*info)) continue;
        if (is_virtual_keyboard(*info)) {
            complain(std::string(prefix) + "skip device virtual: " + info->name.value_or("?"));
            continue;
        }
        keyboards.push_back(path);
    }
    return keyboards;
}

void spawn_listeners(PttKeyCell& cell) {
    spawn_listeners_from("/dev/input", cell, evdev_io());
}

void spawn_listeners_from(const std::string& dir, PttKeyCell& cell, const DeviceIo& io) {
    auto keyboards = choose_keyboards(dir, io);
    if (keyboards.empty()) {
        complain(std::string(prefix) + "WARNING: no se detectaron teclados en " + dir +
                 "/. ¿El usuario está en grupo `input`?");
        return;
    }
    say(std::string(prefix) + "escuchando en " + std::to_string(keyboards.size()) + " teclado(s):");
    for (const auto& path : keyboards) {
        say("  - " + path);
        start_listener_thread(path, cell, io);
    }
}

void listen_device_loop(const std::string& path, PttKeyCell& cell) {
    const DeviceIo io = evdev_io();  // runs for ever: io.running() is always true
    for (;;) listen_device(path, cell, io);
}

void listen_device(const std::string& path, PttKeyCell& cell, const DeviceIo& io) {
    while (io.running(path)) {
        auto reader = io.open(path);
        if (!reader) {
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
            if (event->code != cell.get()) continue;
            if (event->value == 1) emit_key_event("ptt-press");
            if (event->value == 0) emit_key_event("ptt-release");
            // 2 is the keyboard's auto-repeat while the key is held.
        }
    }
}

}  // namespace quedra::ptt::linux_impl
