/*
 * Decides which mechanism delivers the push-to-talk key and keeps that choice current.
 * start_key_sources() opens what the session offers and applies "auto"; later choices from the
 * page and changes reported by the portal pass through choose_key_source(). The shared state holds
 * two separate things: the setting asked for, in key_sources.choice, and the source in force, in
 * ptt_key. They can differ after a fallback.
 */
#include "app/key_sources.hpp"

#include <glib.h>

#include <chrono>
#include <vector>

#include "app/state.hpp"
#include "delivery/clipboard.hpp"
#include "ptt/key_names.hpp"
#include "quedra_config.hpp"
#include "sys/events.hpp"

namespace quedra::app {

namespace {

const std::string portal_unavailable = "el atajo del escritorio no está disponible: ";

bool has_readable_keyboard(const SharedState& state) {
    return state.keyboards && !state.keyboards->paths().empty();
}

// The languages of the session, most wanted first.
std::vector<std::string> session_languages() {
    std::vector<std::string> names;
    for (const char* const* n = g_get_language_names(); n && *n; ++n) names.emplace_back(*n);
    return names;
}

ptt::KeySource automatic_source(const SharedState& state) {
    const auto& sources = state.key_sources;
    // The order is the preference. XInput2 is opened only outside Wayland, where evdev is the one
    // fallback. On Wayland a bound portal wins, then evdev if a keyboard can be read, and last the
    // compositor binding, which needs neither.
    if (sources.xinput) return ptt::KeySource::xinput2;
    if (!delivery::is_wayland()) return ptt::KeySource::evdev;
    if (sources.portal && sources.portal->status().phase == ptt::PortalPhase::bound)
        return ptt::KeySource::portal;
    if (has_readable_keyboard(state)) return ptt::KeySource::evdev;
    return ptt::KeySource::binding;
}

// The portal answered (or its trigger changed): the setting is applied
// again, falling back to the automatic choice when it cannot be, and the
// page is told.
void on_portal_change(SharedState& state) {
    // A refused choice changes nothing by itself, so the automatic one is applied in its place.
    // That call overwrites choice with "auto", hence the restore: with "portal" kept, the next
    // portal change tries the portal again. The event goes out last so that it carries the final
    // source.
    if (!choose_key_source(state, state.key_sources.choice)) {
        const std::string kept = state.key_sources.choice;
        (void)choose_key_source(state, "auto");
        state.key_sources.choice = kept;
    }
    sys::emit_event("key_source_changed", key_source_status(state));
}

}  // namespace

std::string key_source_name(ptt::KeySource source) {
    switch (source) {
        case ptt::KeySource::xinput2:
            return "xinput2";
        case ptt::KeySource::evdev:
            return "evdev";
        case ptt::KeySource::portal:
            return "portal";
        case ptt::KeySource::binding:
            return "binding";
        case ptt::KeySource::none:
            return "none";
    }
    return "none";
}

void start_key_sources(SharedState& state) {
    // The portal callback holds a reference to state, so state must outlive any call to it. The
    // automatic choice at the end does not wait for the portal: until it is bound, evdev or the
    // binding serves, and on_portal_change() chooses again.
    if (delivery::is_wayland()) {
        state.key_sources.xinput_failure = "la sesión es Wayland";
        state.key_sources.portal = ptt::PortalKeySource::start(
            state.ptt_key,
            {.app_id = config::app_id,
             .description = ptt::shortcut_description(session_languages()),
             .preferred_trigger = ptt::linux_impl::key_code_to_xkb(state.ptt_key.get()),
             // The page sends its key about a second after start.
             .trigger_wait = std::chrono::seconds(3),
             .on_change = [&state] { on_portal_change(state); }});
    } else if (auto xinput = ptt::XInputKeySource::start(state.ptt_key)) {
        state.key_sources.xinput = std::move(*xinput);
    } else {
        state.key_sources.xinput_failure = xinput.error();
    }
    (void)choose_key_source(state, "auto");
}

Result<std::string> choose_key_source(SharedState& state, const std::string& choice) {
    using R = Result<std::string>;
    auto& sources = state.key_sources;
    // "evdev" has no branch of its own: it passes the last test and keeps this initial value,
    // without checking that a keyboard is readable.
    ptt::KeySource source = ptt::KeySource::evdev;
    if (choice == "auto") {
        source = automatic_source(state);
    } else if (choice == "xinput2") {
        if (!sources.xinput)
            return R::failure("XInput2 no está disponible: " + sources.xinput_failure);
        source = ptt::KeySource::xinput2;
    } else if (choice == "portal") {
        if (!sources.portal) return R::failure(portal_unavailable + "la sesión no es Wayland");
        // One snapshot serves both the test and the message. A portal still waiting for its answer
        // is accepted here, while automatic_source() requires it to be bound.
        const auto status = sources.portal->status();
        if (status.phase == ptt::PortalPhase::failed)
            return R::failure(portal_unavailable + status.failure);
        source = ptt::KeySource::portal;  // bound, or about to be
    } else if (choice == "binding") {
        source = ptt::KeySource::binding;
    } else if (choice != "evdev") {
        return R::failure("origen de la tecla desconocido: " + choice);
    }
    // Reached only by accepted choices; each refusal returns earlier, leaving both the setting and
    // the active source as they were.
    sources.choice = choice;
    state.ptt_key.set_source(source);
    return key_source_name(source);
}

std::string arm_ptt_key(SharedState& state, const std::string& key_name) {
    // The key is updated first because the trigger proposed to the portal is derived from ptt_key,
    // not from key_name.
    std::string armed = ptt::linux_impl::update_ptt_key(state.ptt_key, key_name);
    if (state.key_sources.portal)
        state.key_sources.portal->propose_trigger(
            ptt::linux_impl::key_code_to_xkb(state.ptt_key.get()));
    return armed;
}

nlohmann::json key_source_status(const SharedState& state) {
    // All fields start with a value, so the page finds the same keys with or without a portal.
    // After a fallback, "choice" may say "portal" while "source" says "evdev".
    nlohmann::json status = {{"source", key_source_name(state.ptt_key.source())},
                             {"choice", state.key_sources.choice},
                             {"portal", "off"},
                             {"trigger", ""},
                             {"failure", ""},
                             {"canConfigure", false}};
    if (const auto& portal = state.key_sources.portal) {
        const auto s = portal->status();
        status["portal"] = ptt::portal_phase_name(s.phase);
        status["trigger"] = s.trigger;
        status["failure"] = s.failure;
        status["canConfigure"] = s.can_configure;
    } else if (!delivery::is_wayland()) {
        status["failure"] = "la sesión no es Wayland";
    }
    return status;
}

Status configure_shortcut(SharedState& state) {
    if (!state.key_sources.portal)
        return failed_status(portal_unavailable + "la sesión no es Wayland");
    return state.key_sources.portal->configure();
}

}  // namespace quedra::app
