#include "app/run.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.hpp"
#include "app/commands.hpp"
#include "app/shell/window.hpp"
#include "app/startup.hpp"
#include "app/state.hpp"
#include "audio/recorder.hpp"
#include "history/history.hpp"
#include "model_manager/model_manager.hpp"
#include "ptt/binding_source.hpp"
#include "quedra_config.hpp"
#include "sys/process.hpp"
#include "sys/worker_pool.hpp"

namespace quedra {

namespace shell = app::shell;

namespace {

struct Runtime {
    app::SharedState* state = nullptr;
    sys::WorkerPool* pool = nullptr;
    bool automation = false;
    int exit_code = 0;
    int quit_signal = 0;  // the signal that asked the app to end, if one did
};

void fail_startup(GApplication* gapp, Runtime& rt, const std::string& cause) {
    std::fprintf(stderr, "Se produjo un error al ejecutar la aplicación: %s\n", cause.c_str());
    rt.exit_code = 1;
    g_application_quit(gapp);
}

// The page's calls go to the command table, with what a handler may reach.
shell::Dispatch page_dispatch(Runtime& rt, GtkApplication* gapp) {
    app::Context ctx{rt.state, gapp, rt.automation};
    return [ctx, pool = rt.pool](const std::string& name, const nlohmann::json& args,
                                 shell::Reply reply) {
        app::dispatch(app::command_table(), *pool, ctx, name, args,
                      [reply = std::move(reply)](app::Answer a) {
                          reply(a.ok ? Result<nlohmann::json>(std::move(a.value))
                                     : Result<nlohmann::json>::failure(a.error_text()));
                      });
    };
}

// The first activation builds the window and runs the start-up hook; every
// later one (a second launch handing over) brings the window forward.
void on_activate(GtkApplication* gapp, gpointer data) {
    auto& rt = *static_cast<Runtime*>(data);
    if (shell::find_main_window(gapp)) {
        shell::show_main_window(gapp);
        return;
    }
    if (rt.exit_code != 0) return;
    auto window =
        shell::create_main_window(gapp, page_dispatch(rt, gapp), {.automation = rt.automation});
    if (!window) return fail_startup(G_APPLICATION(gapp), rt, window.error());
    if (auto hook = app::run_startup_hook(gapp, *rt.state); !hook) {
        return fail_startup(G_APPLICATION(gapp), rt, "el arranque falló: " + hook.error());
    }
}

// The window thread has left its loop, or never got one: every child is
// killed, the take being recorded is deleted (the takes the history keeps
// for a retry stay), commands get a second to end, and the process ends
// with its exit code whatever still runs (see sys::WorkerPool). After a
// quitting signal it ends by that signal, as it would have without the
// clean-up.
[[noreturn]] void end_process(Runtime& rt, int code) {
    sys::end_children();
    audio::discard_recording(rt.state->recorder, history::keeps_take());
    // A model download stops within about a second and keeps its .part for
    // the next start to resume.
    model_manager::abort_downloads();
    rt.pool->wait_idle_for(std::chrono::seconds(1));
    std::fflush(nullptr);
    if (rt.quit_signal != 0) {
        ::signal(rt.quit_signal, SIG_DFL);
        ::raise(rt.quit_signal);
    }
    std::_Exit(code);
}

// The children lead process groups of their own, out of the terminal's
// foreground group: a Ctrl+C, a closed terminal or a plain kill reaches only
// the application, which then quits the way the tray's quit does and so ends
// them. The handler is removed once it has run: a second signal ends the app
// at once, should the quit itself hang. A signal the app was started with
// ignored (nohup's SIGHUP, SIGINT in a background job) stays ignored.
void quit_on_signals(Runtime& rt, GApplication* gapp) {
    struct Quit {
        Runtime* rt;
        GApplication* gapp;
        int signal;
    };
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction inherited {};
        if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) {
            continue;
        }
        g_unix_signal_add_full(
            G_PRIORITY_HIGH, signal,
            +[](gpointer data) -> gboolean {
                auto* q = static_cast<Quit*>(data);
                q->rt->quit_signal = q->signal;
                shell::quit(GTK_APPLICATION(q->gapp));
                return G_SOURCE_REMOVE;
            },
            new Quit{&rt, gapp, signal}, +[](gpointer data) { delete static_cast<Quit*>(data); });
    }
}

}  // namespace

void run(int argc, char** argv) {
    // A compositor binding's key: handed over, and nothing else runs.
    const auto command_line =
        app::parse_command_line(std::vector<std::string_view>(argv + 1, argv + argc));
    if (command_line.mode == app::CommandLine::Mode::usage_error) {
        std::fprintf(stderr, "%s\n", app::usage_line);
        std::_Exit(2);
    }
    if (command_line.mode == app::CommandLine::Mode::ptt) {
        const int code = app::send_to_running_instance(command_line.action);
        std::fflush(nullptr);
        std::_Exit(code);
    }

    // whisper.cpp's threads meet at an OpenMP barrier many times per take,
    // and libgomp spins there by default: on a busy machine (a build, a
    // second recognition) a spinning thread holds the core the thread it
    // waits for needs, and a take takes half as long again.
    sys::restart_with_env("OMP_WAIT_POLICY", "PASSIVE", argv);

    // Shared state first, for the life of the process.
    static app::SharedState state;
    static sys::WorkerPool pool(app::command_pool_options);
    static Runtime rt{&state, &pool, g_strcmp0(g_getenv("QUEDRA_AUTOMATION"), "1") == 0, 0};

    // Uniqueness per user session over the session bus; a second launch
    // activates the running instance and ends with 0. Under WebDriver a
    // launch never hands over: it owns the name only when nobody does (so
    // that `--ptt` reaches it), and is its own instance otherwise.
    // The window's Wayland app id and X11 WM_CLASS (both parts) are the
    // application id, which names the desktop entry and its StartupWMClass:
    // docks group the window under the entry's icon.
    g_set_prgname(config::app_id);
    gdk_set_program_class(config::app_id);
    // GTK would print its own warning and end the process: say it our way.
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "Se produjo un error al ejecutar la aplicación: %s\n",
                     "no se pudo abrir la pantalla (ni X11 ni Wayland)");
        end_process(rt, 1);
    }
    GApplicationFlags flags = rt.automation && app::is_name_owned(config::app_id)
                                  ? G_APPLICATION_NON_UNIQUE
                                  : G_APPLICATION_DEFAULT_FLAGS;
    GtkApplication* gapp = gtk_application_new(config::app_id, flags);
    if (!gapp) {
        std::fprintf(stderr, "Se produjo un error al ejecutar la aplicación: %s\n",
                     "no se pudo crear la aplicación");
        end_process(rt, 1);
    }
    g_set_application_name(config::product_name);
    g_signal_connect(gapp, "activate", G_CALLBACK(on_activate), &rt);
    quit_on_signals(rt, G_APPLICATION(gapp));
    // `quedra-desktop --ptt press|release` from a compositor binding.
    ptt::add_binding_actions(G_ACTION_MAP(gapp), state.ptt_key);

    // GApplication gets no arguments: `--ptt` was handled above, and any
    // other (WebKitWebDriver passes its own) is not for it.
    int status = g_application_run(G_APPLICATION(gapp), 0, nullptr);
    end_process(rt, rt.exit_code != 0 ? rt.exit_code : status);
}

}  // namespace quedra
