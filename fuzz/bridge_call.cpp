// One message posted by the page's relay, decoded into the call the
// dispatcher gets. The relay posts {name, args: JSON text, page}, but the
// page's script controls what the text holds.

#include "app/shell/bridge_call.hpp"
#include "input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto call = quedra::app::shell::decode_bridge_call(quedra::fuzz::as_text(data, size));
    if (call.error.empty()) {
        // What the dispatcher and the handlers do with the arguments: copy
        // them, look keys up and print them into error texts.
        const nlohmann::json copy = call.args;
        (void)copy.dump();
        if (copy.is_object()) (void)copy.contains("text");
    } else {
        QUEDRA_FUZZ_CHECK(call.error.find("nested deeper than") != std::string::npos);
    }
    return 0;
}
