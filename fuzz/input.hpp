#pragma once

// Helpers the fuzz targets share: the input as text, split at NUL bytes, and
// as a file that exists only in memory.

#include <sys/mman.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quedra::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The first `parts - 1` NUL bytes split the input; the last part keeps the
// rest, NUL bytes included. Missing parts are empty.
inline std::vector<std::string_view> split_input(std::string_view text, std::size_t parts) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < parts) {
        const auto nul = text.find('\0');
        if (nul == std::string_view::npos) break;
        out.push_back(text.substr(0, nul));
        text.remove_prefix(nul + 1);
    }
    out.push_back(text);
    out.resize(parts);
    return out;
}

// Bytes in an anonymous memory file, reachable by path as /proc/self/fd/N,
// so that readers that take a path see them without touching the disk.
class MemoryFile {
  public:
    explicit MemoryFile(std::string_view bytes) : fd_(::memfd_create("fuzz-input", MFD_CLOEXEC)) {
        for (std::size_t at = 0; fd_ >= 0 && at < bytes.size();) {
            const auto n = ::write(fd_, bytes.data() + at, bytes.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    ~MemoryFile() {
        if (fd_ >= 0) ::close(fd_);
    }

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

  private:
    int fd_;
};

}  // namespace quedra::fuzz

// A broken promise of a decoder: reported like a crash, so the fuzzer keeps
// the input.
#define QUEDRA_FUZZ_CHECK(condition)                                                              \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            ::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            ::abort();                                                                            \
        }                                                                                         \
    } while (0)
