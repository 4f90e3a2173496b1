#include "sys/xdg.hpp"

#include <cstdlib>
#include <system_error>

namespace quedra::sys {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return fs::path(value);
}

// A base-directory variable: only an absolute path counts. A relative one
// would put the user's files under whatever the working directory is, so it
// is ignored like an unset one.
std::optional<fs::path> xdg_variable(const char* name) {
    auto value = variable(name);
    if (value && !value->is_absolute()) return std::nullopt;
    return value;
}

std::optional<fs::path> base_directory(const char* name, const char* under_home) {
    if (auto set = xdg_variable(name)) return set;
    if (auto home = variable("HOME")) return *home / under_home;
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> data_home() {
    return base_directory("XDG_DATA_HOME", ".local/share");
}

std::optional<fs::path> cache_home() {
    return base_directory("XDG_CACHE_HOME", ".cache");
}

std::optional<fs::path> runtime_dir() {
    if (auto set = xdg_variable("XDG_RUNTIME_DIR")) return set;
    return cache_home();
}

fs::path running_executable() {
    std::error_code error;
    auto path = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : path;
}

}  // namespace quedra::sys
