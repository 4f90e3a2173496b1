/*
 * Tells whether this process runs from an AppImage's mount and names the file that stands for it.
 * running_program asks running_appimage first, which hands the environment to appimage_of. A
 * failed check there gives nothing and leads back to the executable's own path.
 */
#include "sys/running_program.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "sys/xdg.hpp"

namespace quedra::sys {

namespace fs = std::filesystem;

std::optional<fs::path> appimage_of(const char* appimage, const char* appdir,
                                    const fs::path& executable) {
    if (!appimage || !*appimage || !appdir || !*appdir || executable.empty()) return std::nullopt;
    std::error_code ec;
    const fs::path mount = fs::weakly_canonical(appdir, ec);
    // The root directory would contain every absolute path, so it proves nothing.
    if (ec || mount == mount.root_path()) return std::nullopt;
    const fs::path exe = fs::weakly_canonical(executable, ec);
    if (ec) return std::nullopt;
    // Inside: the mount's components are a proper prefix of the executable's.
    auto [m, e] = std::mismatch(mount.begin(), mount.end(), exe.begin(), exe.end());
    // Whole components are compared, so an executable in /tmp/ab/bin is not inside /tmp/a.
    if (m != mount.end() || e == exe.end()) return std::nullopt;
    if (!fs::is_regular_file(appimage, ec)) return std::nullopt;
    return fs::path(appimage);
}

std::optional<fs::path> running_appimage() {
    return appimage_of(std::getenv("APPIMAGE"), std::getenv("APPDIR"), running_executable());
}

fs::path running_program() {
    if (auto image = running_appimage()) return *image;
    return running_executable();
}

}  // namespace quedra::sys
