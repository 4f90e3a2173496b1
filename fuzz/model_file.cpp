// The model reader on any bytes: a file found in the models folder
// (downloaded, copied in by the user, or damaged) is read before whisper.cpp
// loads it. The reader must answer without crashing and without allocating
// by a length the file declares; a file it accepts ends exactly where its
// tensors do.

#include "input.hpp"
#include "model_manager/model_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quedra;
    const fuzz::MemoryFile file(fuzz::as_text(data, size));
    if (!file.ok()) return 0;
    const auto layout = model_manager::read_model_file(file.path());
    if (layout) {
        QUEDRA_FUZZ_CHECK(layout->size == size);
        QUEDRA_FUZZ_CHECK(layout->tensors > 0);
    } else {
        QUEDRA_FUZZ_CHECK(!layout.error().empty());
    }
    return 0;
}
