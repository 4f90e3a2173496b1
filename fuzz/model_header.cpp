// A model file found in the models folder (downloaded, or copied in by the
// user) checked before whisper.cpp loads it. The first byte picks the model
// name, the second whether the file is stretched to a size near the model's
// (a sparse file, so only the input's own bytes are real); the rest is the
// file's start.

#include <array>
#include <cstring>

#include "input.hpp"
#include "model_manager/model_manager.hpp"

namespace {

constexpr std::array<const char*, 6> names{"tiny", "base", "small", "medium", "large-v3", "other"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quedra;
    if (size < 2) return 0;
    const std::string name = names[data[0] % names.size()];
    const std::uint8_t stretch = data[1];
    const auto head = fuzz::as_text(data + 2, size - 2);
    const fuzz::MemoryFile file(head);
    if (!file.ok()) return 0;

    std::uint64_t file_size = head.size();
    const auto range = model_manager::accepted_size_range(name);
    if (range && stretch != 0) {
        // Anywhere from a little below the accepted range to a little above.
        const auto span = range->max - range->min;
        file_size = range->min - span / 8 + span * (stretch - 1) / 200;
        file_size = std::max<std::uint64_t>(file_size, head.size());
        if (::ftruncate(file.fd(), static_cast<off_t>(file_size)) != 0) return 0;
    }
    const bool valid = model_manager::validate_model_file(file.path(), name);
    if (valid && range) {
        QUEDRA_FUZZ_CHECK(file_size >= range->min && file_size <= range->max);
        QUEDRA_FUZZ_CHECK(head.size() >= 4 && std::memcmp(head.data(), "lmgg", 4) == 0);
    }
    return 0;
}
