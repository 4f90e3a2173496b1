/*
 * Gathers the facts for one request and hands them to the row functions. The microphone, delivery
 * and desktop probes run on their own threads while the keyboard and model probes run on the
 * caller's; the request's settings are then merged in, since the probes do not know them.
 */
#include "system_check/system_check.hpp"

#include <future>

#include "audio/audio_device.hpp"
#include "model_manager/model_manager.hpp"

namespace quedra::system_check {

namespace {

ModelFacts probe_model(const std::string& name, const std::string& language) {
    ModelFacts facts{.name = name, .language = language};
    const auto size = model_manager::expected_size_bytes(name);
    const auto engine = model_manager::engine_of(name);
    // Both lookups must succeed, as both are dereferenced below.
    facts.known = size.has_value() && engine.has_value();
    if (!facts.known) return facts;
    facts.engine = std::string(model_manager::engine_name(*engine));
    facts.covers_language = model_manager::covers_language(name, language);
    facts.size_bytes = *size;
    facts.valid = model_manager::is_model_ready(name);
    if (!facts.valid) {
        auto path = model_manager::model_path(name);
        // With an error code a failed lookup counts as absent instead of throwing.
        std::error_code ec;
        facts.present = path && std::filesystem::exists(*path, ec);
    }
    return facts;
}

}  // namespace

nlohmann::json run_system_check(const Request& request, const LevelSink& level) {
    const auto device = audio::audio_device(request.device);
    // launch::async forces a thread; the default policy could put the probe off until get. The
    // captured references stay valid because the future's destructor waits for the thread.
    auto microphone =
        std::async(std::launch::async, [&] { return probe_microphone(device, level); });
    auto delivery = std::async(std::launch::async, probe_delivery);
    auto desktop = std::async(std::launch::async, probe_desktop);

    auto keyboards = probe_input_devices();
    keyboards.key_name = request.key_name;
    keyboards.source = request.key_source;
    keyboards.xkb_key = request.xkb_key;
    keyboards.portal = request.portal;
    keyboards.portal_trigger = request.portal_trigger;
    keyboards.portal_failure = request.portal_failure;
    // A null set, from a listener that never started, counts as zero keyboards.
    keyboards.listening =
        request.keyboards ? static_cast<int>(request.keyboards->paths().size()) : 0;
    const auto model = probe_model(request.model, request.language);

    auto delivery_facts = delivery.get();
    delivery_facts.autotype = request.autotype;
    delivery_facts.copy_clipboard = request.copy_clipboard;
    auto desktop_facts = desktop.get();
    desktop_facts.autostart_wanted = request.autostart_wanted;
    desktop_facts.autostart_present = request.autostart_present;

    // The order in this list is the order of the rows in the answer.
    return report_json({keyboards_row(keyboards), microphone_row(microphone.get()),
                        model_row(model), delivery_row(delivery_facts),
                        desktop_row(desktop_facts)});
}

}  // namespace quedra::system_check
