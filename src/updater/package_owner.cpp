#include "updater/package_owner.hpp"

#include <chrono>
#include <string_view>

#include "updater/updater.hpp"
#include "sys/process.hpp"

namespace quedra::updater {

namespace {

// One line of `dpkg-query -S` output: "pkg[, pkg…]: /path". A path with glob
// characters is a pattern to dpkg, so only a line naming exactly our path
// counts; diversion lines ("diversion by …") never name it that way.
std::optional<std::string> package_of_line(std::string_view line, const std::string& path) {
    const std::string tail = ": " + path;
    if (line.size() <= tail.size() || line.substr(line.size() - tail.size()) != tail) {
        return std::nullopt;
    }
    std::string_view packages = line.substr(0, line.size() - tail.size());
    if (packages.starts_with("diversion by ")) return std::nullopt;
    // Several packages may share a directory, never our executable; the first
    // is the one named.
    std::string_view first = packages.substr(0, packages.find(", "));
    // "name:arch" for a package of another architecture: the name is enough.
    first = first.substr(0, first.find(':'));
    if (first.empty()) return std::nullopt;
    return std::string(first);
}

}  // namespace

std::optional<std::string> owning_package(const std::filesystem::path& file) {
    if (file.empty() || !file.is_absolute()) return std::nullopt;
    const std::string path = file.lexically_normal().string();
    sys::RunOptions options;
    options.spawn.error = sys::Output::discard;
    options.limit = std::chrono::milliseconds(10'000);
    auto done = sys::run({"dpkg-query", "-S", path}, options);
    // No dpkg, a time-out or "no path found matching" (exit 1): not packaged.
    if (!done || !done->status.success()) return std::nullopt;
    std::string_view out = done->output;
    while (!out.empty()) {
        auto end = out.find('\n');
        if (auto package = package_of_line(out.substr(0, end), path)) return package;
        if (end == std::string_view::npos) break;
        out.remove_prefix(end + 1);
    }
    return std::nullopt;
}

const std::optional<std::string>& running_package() {
    // An AppImage carries its own updates even when a package installed it.
    static const std::optional<std::string> package =
        running_bundle_type() == "appimage" ? std::nullopt : owning_package(running_target());
    return package;
}

std::string package_managed_text(const std::string& package) {
    return "Esta copia de Quedra la instaló el paquete " + package +
           ": las actualizaciones llegan a través del gestor de paquetes del sistema.";
}

}  // namespace quedra::updater
