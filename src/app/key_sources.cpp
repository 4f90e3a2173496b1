#include "app/key_sources.hpp"

#include "app/state.hpp"
#include "delivery/clipboard.hpp"

namespace quedra::app {

std::string key_source_name(ptt::KeySource source) {
    switch (source) {
        case ptt::KeySource::xinput2:
            return "xinput2";
        case ptt::KeySource::evdev:
            return "evdev";
        case ptt::KeySource::none:
            return "none";
    }
    return "none";
}

void start_key_sources(SharedState& state) {
    if (delivery::is_wayland()) {
        state.key_sources.xinput_failure = "la sesión es Wayland";
    } else if (auto xinput = ptt::XInputKeySource::start(state.ptt_key)) {
        state.key_sources.xinput = std::move(*xinput);
    } else {
        state.key_sources.xinput_failure = xinput.error();
    }
    (void)choose_key_source(state, "auto");
}

Result<std::string> choose_key_source(SharedState& state, const std::string& choice) {
    using R = Result<std::string>;
    ptt::KeySource source = ptt::KeySource::evdev;
    if (choice == "auto") {
        if (state.key_sources.xinput) source = ptt::KeySource::xinput2;
    } else if (choice == "xinput2") {
        if (!state.key_sources.xinput)
            return R::failure("XInput2 no está disponible: " + state.key_sources.xinput_failure);
        source = ptt::KeySource::xinput2;
    } else if (choice != "evdev") {
        return R::failure("origen de la tecla desconocido: " + choice);
    }
    state.ptt_key.set_source(source);
    return key_source_name(source);
}

}  // namespace quedra::app
