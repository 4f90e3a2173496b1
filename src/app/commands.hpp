#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/answer.hpp"
#include "app/args.hpp"
#include "app/state.hpp"
#include "sys/worker_pool.hpp"

namespace quedra::app {

// The pool that runs every command not bound to the window thread. An idle
// worker ends after 30 s. Its destructor never runs: at quit the process
// ends with whatever commands still run (see sys::WorkerPool).
inline constexpr sys::WorkerPoolOptions command_pool_options{.idle_time = std::chrono::seconds(30),
                                                             .on_destroy = sys::OnDestroy::detach};

enum class Runs { window_thread, command_pool };

// One row of the dispatcher: a name, where it runs, and a handler that
// decodes its arguments with Args (in table order) and calls the module that
// owns the behaviour.
struct Command {
    std::string_view name;
    Runs runs;
    std::function<Answer(Args&, Context&)> handle;
};

// The application's commands and the shell facilities the page reaches the
// same way.
std::span<const Command> command_table();

// Receives the answer exactly once. Called on the window thread for window
// commands and on a pool worker otherwise; the shell hops to the window
// thread itself.
using Responder = std::function<void(Answer)>;

// Looks name up (exact, case-sensitive), then runs its handler on its thread.
// Window-thread commands answer before dispatch returns; pool commands are
// started and answer when they complete. An unknown name answers
// "Command {name} not found". A handler that throws answers its message.
void dispatch(std::span<const Command> table, sys::WorkerPool& pool, Context ctx,
              const std::string& name, const nlohmann::json& args, Responder respond);

}  // namespace quedra::app
