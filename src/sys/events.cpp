/*
 * Delivers each event to one process-wide sink, on the thread that emits it.
 */
#include "sys/events.hpp"

#include <memory>
#include <mutex>

namespace quedra::sys {

namespace {
std::mutex sink_mutex;
std::shared_ptr<EventSink> current_sink;
}  // namespace

void set_event_sink(EventSink sink) {
    std::lock_guard lock(sink_mutex);
    current_sink = sink ? std::make_shared<EventSink>(std::move(sink)) : nullptr;
}

void emit_event(const std::string& name, const nlohmann::json& payload) {
    // The copied pointer keeps the sink alive if another thread replaces it meanwhile, and calling
    // it unlocked lets a sink emit again.
    std::shared_ptr<EventSink> sink;
    {
        std::lock_guard lock(sink_mutex);
        sink = current_sink;
    }
    if (sink) (*sink)(name, payload);
}

}  // namespace quedra::sys
