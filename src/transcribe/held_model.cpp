/*
 * Turns the keep setting's name into a period, applies it with the chosen model to the model
 * cache, and loads a model ahead of its use on the blocking pool.
 */
#include "transcribe/held_model.hpp"

#include <array>
#include <utility>

#include "model_manager/model_manager.hpp"
#include "transcribe/blocking_pool.hpp"

namespace quedra::transcribe {

std::optional<engine::KeepModel> keep_model_from_name(const std::string& name) {
    using std::chrono::minutes;
    static const std::array<std::pair<const char*, engine::KeepModel>, 4> names{{
        {"off", {.period = minutes(0)}},
        {"5m", {.period = minutes(5)}},
        {"30m", {.period = minutes(30)}},
        {"always", {.forever = true}},
    }};
    for (const auto& [n, keep] : names) {
        if (name == n) return keep;
    }
    return std::nullopt;
}

Status configure_held_model(engine::ModelCache& cache, const std::string& keep,
                            const std::string& model) {
    const auto period = keep_model_from_name(keep);
    // Both lookups come before the cache is touched, so a failed call leaves the period and the
    // held model as they were.
    if (!period) return failed_status("unknown keepModel value: " + keep);
    auto path = model_manager::model_path(model);
    if (!path) return failed_status(path.error());
    cache.set_keep(*period);
    cache.release_other_than(path->string());
    return ok_status();
}

// The task keeps a reference to `cache`, which must therefore outlive it, but its own copy of the
// name.
bool preload_model(engine::ModelCache& cache, const std::string& model) {
    if (!model_manager::is_model_ready(model)) return false;
    // The file's hash is checked (when it changed) before its first load.
    auto started = submit_blocking([&cache, model] {
        if (auto file = model_manager::verified_model(model))
            (void)cache.preload(file->string(), *model_manager::engine_of(model));
    });
    // This tells only that the task was accepted; the check and the load may still fail later.
    return started.ok();
}

}  // namespace quedra::transcribe
