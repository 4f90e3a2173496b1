#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/answer.hpp"
#include "app/args.hpp"
#include "app/pool.hpp"
#include "app/state.hpp"

namespace quedra::app {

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
void dispatch(std::span<const Command> table, CommandPool& pool, Context ctx,
              const std::string& name, const nlohmann::json& args, Responder respond);

}  // namespace quedra::app
