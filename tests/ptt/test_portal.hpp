#pragma once
// The test portal (tests/portal/test_portal.py) as a fixture: started on the
// test desktop's session bus with the given options, killed at the end of
// the scope; its log of calls read back as JSON, and the desktop's side of
// a shortcut (press, release, a new trigger) asked for over its control
// interface.

#include <gio/gio.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_env.hpp"
#include "sys/process.hpp"

namespace quedra::testing_portal {

// Runs the default main context (the window thread's) until done() or the
// limit; answers done().
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
    return done();
}

class TestPortal {
  public:
    explicit TestPortal(std::vector<std::string> options = {}) {
        std::vector<std::string> argv{"/usr/bin/python3",
                                      QUEDRA_SOURCE_DIR "/tests/portal/test_portal.py", "--log",
                                      log_path()};
        argv.insert(argv.end(), options.begin(), options.end());
        auto child =
            sys::spawn(argv, {.output = sys::Output::inherit, .error = sys::Output::inherit});
        if (!child) {
            ADD_FAILURE() << "the test portal did not start: " << child.error();
            return;
        }
        child_.emplace(std::move(*child));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (calls("ready").empty() && std::chrono::steady_clock::now() < end) {
            auto ended = child_->try_wait();
            if (ended && *ended) {
                ADD_FAILURE() << "the test portal ended before it was ready";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_FALSE(calls("ready").empty()) << "the test portal never owned its name";
    }
    ~TestPortal() {
        if (!child_) return;
        child_->terminate();
        if (auto ended = child_->wait_for(std::chrono::seconds(5)); !ended || !*ended) {
            child_->kill();
            (void)child_->wait();
        }
    }
    TestPortal(const TestPortal&) = delete;
    TestPortal& operator=(const TestPortal&) = delete;

    std::string log_path() const { return dir_ / "calls.jsonl"; }

    // Every call logged so far, or those of one name.
    std::vector<nlohmann::json> calls(const std::string& name = {}) const {
        std::vector<nlohmann::json> found;
        std::ifstream in(log_path());
        for (std::string line; std::getline(in, line);) {
            auto call = nlohmann::json::parse(line, nullptr, false);
            if (call.is_discarded()) continue;  // a line still being written
            if (name.empty() || call.value("call", "") == name) found.push_back(call);
        }
        return found;
    }
    // The names of the calls, in order, without the control interface's.
    std::vector<std::string> call_names() const {
        std::vector<std::string> names;
        for (const auto& c : calls()) {
            const std::string name = c.value("call", "");
            if (name.rfind("Control.", 0) != 0 && name != "ready") names.push_back(name);
        }
        return names;
    }

    // What the user does on the desktop: Activate, Deactivate (a shortcut
    // id) or Retrigger (a new trigger text).
    void control(const char* method, const std::string& argument) {
        control_call(method, g_variant_new("(s)", argument.c_str()));
    }
    // One without an argument: CloseSessions (the desktop ends every session).
    void control(const char* method) { control_call(method, nullptr); }

  private:
    void control_call(const char* method, GVariant* parameters) {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        ASSERT_NE(bus, nullptr) << error->message;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.portal.Desktop", "/io/github/quedra/TestPortal",
            "io.github.quedra.TestPortal", method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, &error);
        g_object_unref(bus);
        ASSERT_NE(reply, nullptr) << error->message;
        g_variant_unref(reply);
    }

    testenv::TempDir dir_;
    std::optional<sys::Child> child_;
};

}  // namespace quedra::testing_portal
