// A recording file read for recognition: any bytes, as the take file or a
// file the page names.

#include "input.hpp"
#include "whisper/wav.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const quedra::fuzz::MemoryFile file(quedra::fuzz::as_text(data, size));
    if (!file.ok()) return 0;
    const auto samples = quedra::whisper::read_wav_mono_16k(file.path());
    if (samples) {
        // Never more than the 30 minutes the reader allows, whatever the
        // header claims.
        QUEDRA_FUZZ_CHECK(samples->size() <= std::size_t{30 * 60 * 16000});
    } else {
        QUEDRA_FUZZ_CHECK(!samples.error().empty());
    }
    return 0;
}
