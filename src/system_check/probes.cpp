/*
 * Finds out what this computer offers by trying it: input devices, microphone, paste tools and
 * desktop services. Each probe fills its own facts structure and shares no state with the others;
 * a step that fails leaves its field as it was or records an error text. Helper programs go
 * through runs_ok or starts with a one-second limit, and bus questions go through call with its
 * own time-out. The microphone probe uses loudest_frame_dbfs twice, for the live meter and for the
 * final level.
 */
#include "system_check/probes.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include <gio/gio.h>

#include "delivery/clipboard.hpp"
#include "delivery/injector.hpp"
#include "delivery/remote_desktop.hpp"
#include "sys/env.hpp"
#include "sys/fd.hpp"
#include "sys/process.hpp"
#include "sys/text.hpp"
#include "tray/tray.hpp"

namespace quedra::system_check {

namespace {

using namespace std::chrono_literals;

// 16 kHz mono S16_LE.
constexpr std::size_t bytes_per_ms = 32;
// 20 ms is 640 bytes or 320 samples; a 50 ms meter window is 1600 bytes.
constexpr std::size_t frame_bytes = 20 * bytes_per_ms;
constexpr std::size_t meter_bytes = 50 * bytes_per_ms;
constexpr auto test_capture = 500ms;
// Counted from after the spawn, so it covers opening the device as well as the 500 ms of sound.
constexpr auto capture_limit = 1500ms;
constexpr int dbus_timeout_ms = 1500;

bool in_group(gid_t gid) {
    // getgroups need not include the effective group, so that one is compared separately.
    if (getegid() == gid) return true;
    const int n = getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    // The set may have changed since it was counted; got is then smaller, or -1 on failure, and
    // only the entries really filled in are searched.
    const int got = getgroups(n, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// Whether the group database lists the user in the group (true right after
// usermod, before the next login gives it to the session).
bool listed_in_group(const group& g) {
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // The strings in pw point into buffer, so buffer must live as long as pw is used. A user
    // without an entry gives 0 with found left null.
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    // The member list usually leaves out users who have the group as their primary one.
    if (pw.pw_gid == g.gr_gid) return true;
    for (char** member = g.gr_mem; member && *member; ++member) {
        if (std::strcmp(*member, pw.pw_name) == 0) return true;
    }
    return false;
}

// An executable file named name in a folder of PATH. ydotool is looked up
// rather than started: any run of it may type into the focused window.
bool on_path(const std::string& name) {
    const auto path = sys::env_text("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    std::size_t start = 0;
    // With <=, a trailing colon still yields its last, empty entry, which stands for the current
    // directory: "/usr/bin:" checks /usr/bin and then ".".
    while (start <= path.size()) {
        const auto end = std::min(path.find(':', start), path.size());
        const auto dir = path.substr(start, end - start);
        const auto file = (dir.empty() ? std::string(".") : dir) + "/" + name;
        // Directories can pass X_OK too, hence the second test.
        if (::access(file.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(file))
            return true;
        start = end + 1;
    }
    return false;
}

// ydotoold's socket: YDOTOOL_SOCKET, else the runtime folder's, else /tmp's.
bool ydotool_daemon_answers() {
    std::vector<std::string> candidates;
    if (auto s = sys::env_text("YDOTOOL_SOCKET")) candidates.push_back(*s);
    if (auto r = sys::env_text("XDG_RUNTIME_DIR")) candidates.push_back(*r + "/.ydotool_socket");
    candidates.push_back("/tmp/.ydotool_socket");
    for (const auto& path : candidates) {
        sockaddr_un addr{};
        // A path that does not fit is skipped, not cut short. The >= keeps one byte of the zeroed
        // array as the terminator.
        if (path.empty() || path.size() >= sizeof addr.sun_path) continue;
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size());
        sys::Fd sock(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!sock) continue;
        // Connecting a datagram socket sends nothing, so no key is typed. It fails when the socket
        // file is left over and no process holds it.
        if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            return true;
    }
    return false;
}

// Needs a successful exit within the limit; starts, below, accepts whatever exit status the
// program ends with.
bool runs_ok(const std::vector<std::string>& argv) {
    sys::RunOptions options;
    options.limit = 1000ms;
    auto done = sys::run(argv, options);
    return done && done->status.success();
}

bool starts(const std::vector<std::string>& argv) {
    sys::RunOptions options;
    options.limit = 1000ms;
    return sys::run(argv, options).ok();
}

// RAII for GLib-owned values.
struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct GVariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// Returns null on any failure, and the error's text is dropped. A floating args is consumed by the
// call. An answer of another type than reply counts as a failure, so callers can unpack the result
// without checking its outer shape.
VariantPtr call(GDBusConnection* bus, const char* name, const char* path, const char* iface,
                const char* method, GVariant* args, const GVariantType* reply) {
    GError* raw = nullptr;
    VariantPtr answer(g_dbus_connection_call_sync(bus, name, path, iface, method, args, reply,
                                                  G_DBUS_CALL_FLAGS_NONE, dbus_timeout_ms, nullptr,
                                                  &raw));
    ErrorPtr error(raw);
    return answer;
}

}  // namespace

KeyboardFacts probe_input_devices(const std::string& dir) {
    KeyboardFacts facts;
    std::error_code ec;
    // With the error code, a missing or unreadable folder ends the loop instead of throwing, and
    // the counts stay as they are.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (!name.starts_with("event")) continue;
        ++facts.devices;
        // Actually opening the device is the test; no event is read. O_NONBLOCK keeps the open
        // from waiting.
        sys::Fd fd(::open(it->path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (fd) ++facts.readable;
    }
    group g{};
    group* found = nullptr;
    std::vector<char> buffer(65536);
    // A group that does not exist also returns 0, with found left null, so both are checked.
    if (getgrnam_r("input", &g, buffer.data(), buffer.size(), &found) == 0 && found) {
        facts.in_input_group = in_group(g.gr_gid);
        facts.input_group_listed = listed_in_group(g);
    }
    return facts;
}

// Takes the root mean square of each whole frame and keeps the highest; a partial frame at the end
// is ignored. A frame of constant 16384 has x = 0.5 and gives about -6 dBFS.
double loudest_frame_dbfs(std::string_view raw) {
    double loudest = -120.0;
    for (std::size_t at = 0; at + frame_bytes <= raw.size(); at += frame_bytes) {
        double sum = 0;
        for (std::size_t i = at; i < at + frame_bytes; i += 2) {
            const auto lo = static_cast<unsigned char>(raw[i]);
            const auto hi = static_cast<unsigned char>(raw[i + 1]);
            // The cast restores the sign: bytes 00 C0 make 49152, which becomes -16384, so x is
            // -0.5.
            const auto sample = static_cast<std::int16_t>(lo | (hi << 8));
            const double x = sample / 32768.0;
            sum += x * x;
        }
        const double rms = std::sqrt(sum / (frame_bytes / 2));
        // The logarithm of 0 is minus infinity, so a silent frame is passed over. One sample of 1
        // in a frame already gives about -115, above the starting value.
        if (rms > 0) loudest = std::max(loudest, 20.0 * std::log10(rms));
    }
    return loudest;
}

MicrophoneFacts probe_microphone(const std::string& device, const LevelSink& level) {
    MicrophoneFacts facts{.device = device};
    // 16 samples per ms times 500 is 8000 samples, or 16000 bytes; arecord stops by itself after
    // them.
    const auto samples = std::to_string(16 * test_capture.count());
    sys::SpawnOptions options;
    auto child = sys::spawn({"arecord", "-q", "-D", device, "-t", "raw", "-f", "S16_LE", "-r",
                             "16000", "-c", "1", "-s", samples},
                            options);
    if (!child) {
        facts.error = "no se pudo lanzar arecord: " + child.error();
        return facts;
    }
    std::string audio;
    std::size_t metered = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + capture_limit;
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) break;
        auto chunk = child->read_output_for(left);
        if (!chunk) break;  // nothing in time
        // An empty chunk marks the end of the output, unlike a missing one, which means that the
        // time ran out.
        if (chunk->empty()) {
            ended = true;
        } else {
            audio += *chunk;
        }
        // Chunks need not match the meter windows: one may complete several or none. metered is
        // the offset already reported, so each window is reported once, ten for a full capture.
        // The sink runs inside this loop, and its time counts against the deadline.
        while (level && audio.size() >= metered + meter_bytes) {
            const double db =
                loudest_frame_dbfs(std::string_view(audio).substr(metered, meter_bytes));
            // Maps -60 to 0 dBFS onto 0 to 1: -30 gives 0.5, and silence at -120 is clamped to 0.
            level(std::clamp((db + 60.0) / 60.0, 0.0, 1.0));
            metered += meter_bytes;
        }
    }
    // Stopped by the deadline. Sound that did arrive is still measured below; only a capture
    // without any is an error.
    if (!ended) {
        child->kill();
        (void)child->wait();
        if (audio.empty()) {
            facts.error =
                "arecord no dio sonido en " + std::to_string(capture_limit.count()) + " ms";
            return facts;
        }
    } else {
        // Closed output does not mean that the process has ended, so it gets a short grace before
        // it is killed.
        auto status = child->wait_for(500ms);
        if (!status || !*status) {
            child->kill();
            (void)child->wait();
        } else if (!(*status)->success() && audio.empty()) {
            // Kept in a named variable because said is only a view into it.
            const auto stderr_text = child->read_error_to_end();
            const auto said = sys::trim(stderr_text);
            facts.error = said.empty() ? "arecord fallo (exit=" + sys::exit_text(**status) + ")"
                                       : sys::utf8_lossy(said);
            return facts;
        }
    }
    facts.opened = true;
    facts.level_dbfs = loudest_frame_dbfs(audio);
    return facts;
}

DeliveryFacts probe_delivery() {
    DeliveryFacts facts;
    facts.wayland = delivery::is_wayland();
    facts.ydotool.found = on_path("ydotool");
    // Finding the program is not enough: it also needs an answering daemon or write access to
    // /dev/uinput.
    facts.ydotool.usable =
        facts.ydotool.found && (ydotool_daemon_answers() || ::access("/dev/uinput", W_OK) == 0);
    if (facts.wayland) {
        // Sleeping 0 ms sends no key, but wtype first asks the compositor
        // for a virtual keyboard, and fails where there is none.
        facts.wtype.found = on_path("wtype");
        facts.wtype.usable = facts.wtype.found && runs_ok({"wtype", "-s", "0"});
        // GNOME and KDE: their portal lets the app press keys once the user
        // allows it in the desktop's dialog, which the paste asks for.
        facts.remote_desktop =
            delivery::remote_desktop_offered(std::chrono::milliseconds(dbus_timeout_ms));
    } else {
        // The X11 route has no program to look up, so one answer fills both fields.
        facts.xtest.found = facts.xtest.usable = delivery::xtest_available();
    }
    if (facts.wayland) facts.wl_copy = starts({"wl-copy", "--version"});
    return facts;
}

DesktopFacts probe_desktop() {
    DesktopFacts facts;
    facts.notify_send = starts({"notify-send", "--version"});
    for (const char* library : tray::indicator_libraries) {
        // RTLD_NOLOAD gives a handle only if the library is already loaded in this process and
        // never loads it. The handle still adds a reference, which dlclose gives back.
        if (void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD)) {
            dlclose(handle);
            facts.tray_library = true;
        }
    }
    GError* raw = nullptr;
    std::unique_ptr<GDBusConnection, GObjectUnref> bus(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    ErrorPtr error(raw);
    // Without a session bus the two questions below cannot be asked, but the facts gathered so far
    // are returned.
    if (!bus) return facts;
    if (auto info = call(bus.get(), "org.freedesktop.Notifications",
                         "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                         "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"))) {
        const gchar* name = nullptr;
        // "&s" lends pointers into info, valid only while info lives; the null arguments skip the
        // other three strings.
        g_variant_get(info.get(), "(&s&s&s&s)", &name, nullptr, nullptr, nullptr);
        facts.notification_server = sys::utf8_lossy(name ? name : "");
    }
    if (auto host = call(bus.get(), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                         "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierWatcher",
                                       "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"))) {
        GVariant* inner = nullptr;
        // "v" hands over a new reference, which value releases.
        g_variant_get(host.get(), "(v)", &inner);
        VariantPtr value(inner);
        // The call checked only that a variant came back, so the type inside is tested before it
        // is read as a boolean.
        facts.tray_host = value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
                          g_variant_get_boolean(value.get());
    }
    return facts;
}

}  // namespace quedra::system_check
