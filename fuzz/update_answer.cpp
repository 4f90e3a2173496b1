// The update server's answer to a check: its HTTP status and body, read
// against the running version. The input is the running version, a NUL, the
// status as text, a NUL, and the body.

#include <charconv>

#include "input.hpp"
#include "updater/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quedra;
    const auto parts = fuzz::split_input(fuzz::as_text(data, size), 3);
    const std::string current(parts[0]);
    long status = 0;
    std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), status);
    const auto answer = updater::read_check_answer(status, std::string(parts[2]), current);
    if (!answer) {
        QUEDRA_FUZZ_CHECK(!answer.error().empty());
        return 0;
    }
    if (!*answer) return 0;
    const auto& record = **answer;
    // An offered update is a valid, newer version with a URL and a signature.
    QUEDRA_FUZZ_CHECK(status == 200);
    QUEDRA_FUZZ_CHECK(!record.url.empty() && !record.signature.empty());
    const auto order = updater::compare_versions(record.version, current);
    QUEDRA_FUZZ_CHECK(order && *order > 0);
    const auto back = updater::compare_versions(current, record.version);
    QUEDRA_FUZZ_CHECK(back && *back < 0);
    (void)updater::to_json(record).dump();
    (void)updater::signed_version_of("Quedra " + record.version);
    return 0;
}
