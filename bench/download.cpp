// Download of a 1 GB body from a local server: memory growth of ensure_model
// (expected flat: one 64 KiB buffer) and its throughput against `curl -o` on
// the same URL. The body is no valid model, so ensure_model discards it after
// the transfer; the figures are those of the transfer. Prints figures only.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "fixtures/http_server.hpp"
#include "model_manager/model_manager.hpp"
#include "stats.hpp"
#include "sys/process.hpp"

namespace fs = std::filesystem;
using namespace quedra;
using Clock = std::chrono::steady_clock;

int main() {
    constexpr std::uint64_t size = 1'000'000'000;
    fixtures::HttpServer server;
    server.route("/repo/ggml-tiny.bin", fixtures::HttpServer::ggml_zeros(size));
    const fs::path data =
        fs::temp_directory_path() / ("quedra-bench-dl-" + std::to_string(::getpid()));
    fs::create_directories(data);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("QUEDRA_MODEL_BASE_URL", server.url("/repo").c_str(), 1);

    const double rss_before = bench::peak_rss_mib();
    auto start = Clock::now();
    std::uint64_t received = 0;
    auto result = model_manager::ensure_model("tiny", [&](std::uint64_t n, auto) { received = n; });
    const double ours = bench::seconds_since(start);
    const double rss_after = bench::peak_rss_mib();
    if (received != size) {
        std::fprintf(stderr, "download incomplete: %llu bytes (%s)\n",
                     static_cast<unsigned long long>(received),
                     result ? "ok" : result.error().c_str());
        return 1;
    }

    const fs::path copy = data / "curl.bin";
    start = Clock::now();
    auto ran = sys::run({"curl", "-sS", "-o", copy.string(), server.url("/repo/ggml-tiny.bin")});
    const double theirs = bench::seconds_since(start);
    const bool curl_ok = ran && ran->status.success() && fs::file_size(copy) == size;
    fs::remove_all(data);

    const double mb = size / 1e6;
    std::printf("body                      %.0f MB\n", mb);
    std::printf("ensure_model              %.2f s, %.0f MB/s\n", ours, mb / ours);
    if (curl_ok) {
        std::printf("curl -o                   %.2f s, %.0f MB/s\n", theirs, mb / theirs);
        std::printf("throughput ratio          %.2f of curl's\n", theirs / ours);
    } else {
        std::printf("curl -o                   failed\n");
    }
    std::printf("peak RSS growth           %.1f MiB (from %.1f to %.1f; target: flat, < 10)\n",
                rss_after - rss_before, rss_before, rss_after);
    return 0;
}
