// A release signature checked against the built-in public key: the key's
// Base64, a NUL, the signature's Base64 (from the update record), a NUL, and
// the downloaded file's bytes.

#include "input.hpp"
#include "updater/update_signature.hpp"
#include "updater/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quedra;
    const auto parts = fuzz::split_input(fuzz::as_text(data, size), 3);
    const fuzz::MemoryFile file(parts[2]);
    if (!file.ok()) return 0;
    const auto verified =
        updater::verify_signature(std::string(parts[0]), std::string(parts[1]), file.path());
    if (!verified) {
        QUEDRA_FUZZ_CHECK(!verified.error().empty());
        return 0;
    }
    // A verified signature's trusted comment is one line of the signature.
    QUEDRA_FUZZ_CHECK(verified->find('\n') == std::string::npos);
    (void)updater::signed_version_of(*verified);
    return 0;
}
