#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace quedra::sys {

// Native events for the page. Any thread may emit at any time; emitting never
// blocks on the page. Emissions from one thread reach the page in their order.
using EventSink = std::function<void(const std::string& name, const nlohmann::json& payload)>;

void emit_event(const std::string& name, const nlohmann::json& payload);

// The shell installs the sink that delivers to the page; tests install their
// own. Events emitted while no sink is set are dropped.
void set_event_sink(EventSink sink);

}  // namespace quedra::sys
