// What checking a model file costs before its load: the model reader (the
// header and tensor table, weights skipped), the SHA-1 of the whole file (run
// only when the file's size or time changed since its last check), and the
// remembered check that every other load costs. On the converted real small
// model when bench/run has fetched it (QUEDRA_REAL_MODELS), else on the
// base-architecture fixture. Prints figures; asserts nothing.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "model_manager/model_file.hpp"
#include "model_manager/model_manager.hpp"
#include "model_manager/verify.hpp"
#include "stats.hpp"
#include "sys/fd.hpp"

namespace fs = std::filesystem;
using namespace quedra;
using bench::median;
using bench::seconds_since;
using Clock = std::chrono::steady_clock;

namespace {

// Drops the file's pages from the cache, so a read comes from the disk.
void forget_pages(const fs::path& file) {
    const sys::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd) (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
}

}  // namespace

int main() {
    constexpr int runs = 5;
    fs::path model = QUEDRA_FIXTURE_DIR "/bench/ggml-base-hola-mundo.bin";
    std::string name = "base";
    if (const char* real = std::getenv("QUEDRA_REAL_MODELS");
        real && fs::exists(fs::path(real) / "ggml-small.bin")) {
        model = fs::path(real) / "ggml-small.bin";
        name = "small";
    }
    if (!fs::exists(model)) {
        std::fprintf(stderr, "no model at %s (bench/run writes it)\n", model.c_str());
        return 1;
    }
    const double mb = static_cast<double>(fs::file_size(model)) / 1e6;
    std::printf("model: %s (%.0f MB)\n", model.c_str(), mb);

    std::vector<double> reader, sha1, sha1_cold;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        const auto layout = model_manager::read_model_file(model);
        reader.push_back(seconds_since(start));
        if (!layout) {
            std::fprintf(stderr, "refused: %s\n", layout.error().c_str());
            return 1;
        }
        const sys::Fd fd(::open(model.c_str(), O_RDONLY | O_CLOEXEC));
        start = Clock::now();
        const auto hash = model_manager::verify::sha1_of(fd.get(), {}, {});
        sha1.push_back(seconds_since(start));
        if (!hash) return 1;
    }
    for (int i = 0; i < 2; ++i) {
        forget_pages(model);
        const sys::Fd fd(::open(model.c_str(), O_RDONLY | O_CLOEXEC));
        const auto start = Clock::now();
        (void)model_manager::verify::sha1_of(fd.get(), {}, {});
        sha1_cold.push_back(seconds_since(start));
    }

    // The check every load costs once the file was hashed: a stat, the magic
    // and the remembered line, in a models folder of its own.
    const fs::path data =
        fs::temp_directory_path() / ("quedra-bench-mc-" + std::to_string(::getpid()));
    fs::create_directories(data / "quedra/models");
    fs::create_symlink(model, data / "quedra/models" / ("ggml-" + name + ".bin"));
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    const sys::Fd fd(::open(model.c_str(), O_RDONLY | O_CLOEXEC));
    const auto hash = model_manager::verify::sha1_of(fd.get(), {}, {});
    ::setenv("QUEDRA_TEST_MODEL_SHA1", (name + "=" + *hash).c_str(), 1);
    (void)model_manager::verified_model(name);
    std::vector<double> remembered;
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        const bool verified = model_manager::is_model_verified(name);
        remembered.push_back(seconds_since(start));
        if (!verified) return 1;
    }
    fs::remove_all(data);

    std::printf("model reader (header and tensor table): median %.1f ms\n", median(reader) * 1e3);
    std::printf("SHA-1 of the whole file, cached pages: median %.0f ms (%.0f MB/s)\n",
                median(sha1) * 1e3, mb / median(sha1));
    std::printf("SHA-1 of the whole file, read from disk: median %.0f ms\n",
                median(sha1_cold) * 1e3);
    std::printf("remembered check (stat, magic, .sha1 line): median %.0f µs\n",
                median(remembered) * 1e6);
    return 0;
}
