// The text `arecord -L` prints, read into the microphone chooser's list.

#include "audio/device_list.hpp"
#include "input.hpp"
#include "sys/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto devices = quedra::audio::parse_capture_list(quedra::fuzz::as_text(data, size));
    for (const auto& device : devices) {
        // What reaches the page: a usable name and readable text.
        QUEDRA_FUZZ_CHECK(!device.name.empty());
        QUEDRA_FUZZ_CHECK(device.name != "default" && device.name != "null");
        QUEDRA_FUZZ_CHECK(quedra::sys::is_valid_utf8(device.name));
        QUEDRA_FUZZ_CHECK(quedra::sys::is_valid_utf8(device.description));
        QUEDRA_FUZZ_CHECK(device.name.find('\n') == std::string::npos);
    }
    return 0;
}
