#include <exception>

#include "app/commands.hpp"

namespace quedra::app {

namespace {

Answer run_handler(const Command& cmd, Context& ctx, const nlohmann::json& args) {
    try {
        Args decoded(args, std::string(cmd.name));
        Answer answer = cmd.handle(decoded, ctx);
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
    pool.submit([cmd, ctx, args, respond = std::move(respond)]() mutable {
        respond(run_handler(*cmd, ctx, args));
    });
}

}  // namespace quedra::app
