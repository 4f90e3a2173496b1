/*
 * Finds a command by name and runs its handler either at once on the calling thread or later on a
 * pool worker, turning the outcome into one answer. dispatch() expects to be called on the window
 * thread, since window commands run right where it is called.
 */
#include <exception>
#include <memory>

#include "app/commands.hpp"

namespace quedra::app {

namespace {

Answer run_handler(const Command& cmd, Context& ctx, const nlohmann::json& args) {
    try {
        Args decoded(args, std::string(cmd.name));
        Answer answer = cmd.handle(decoded, ctx);
        // Checked after the handler, so a decoding error overrides whatever it returned.
        if (decoded.failed()) return Answer::error(decoded.error());
        return answer;
    } catch (const std::exception& e) {
        return Answer::error(std::string(cmd.name) + ": " + e.what());
    } catch (...) {
        return Answer::error(std::string(cmd.name) + ": error desconocido");
    }
}

}  // namespace

void dispatch(std::span<const Command> table, sys::WorkerPool& pool, Context ctx,
              const std::string& name, const nlohmann::json& args, Responder respond) {
    const Command* cmd = nullptr;
    for (const auto& row : table) {
        if (row.name == name) {
            cmd = &row;
            break;
        }
    }
    if (!cmd) {
        respond(Answer::error("Command " + name + " not found"));
        return;
    }
    if (cmd->runs == Runs::window_thread) {
        respond(run_handler(*cmd, ctx, args));
        return;
    }
    // Shared, so that a task the pool could not start is still answered.
    auto responder = std::make_shared<Responder>(std::move(respond));
    // ctx and args are copied because the caller's may be gone when the worker runs; cmd is a bare
    // pointer, so the table must outlive the task.
    auto started = pool.submit(
        [cmd, ctx, args, responder]() mutable { (*responder)(run_handler(*cmd, ctx, args)); });
    if (!started) (*responder)(Answer::error(std::string(cmd->name) + ": " + started.error()));
}

}  // namespace quedra::app
