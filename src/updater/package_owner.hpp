#pragma once

// Whether this copy of the program was installed by the system's package
// manager. Such a copy is updated by the package manager: the updater then
// neither checks the update server nor replaces the file.

#include <filesystem>
#include <optional>
#include <string>

namespace quedra::updater {

// The installed package that lists `file` in dpkg's database, asked with
// `dpkg-query -S`; nothing when no package lists it, or the system has no
// dpkg. `file` should be a resolved path (what /proc/self/exe names), since
// the database holds the paths the package shipped.
std::optional<std::string> owning_package(const std::filesystem::path& file);

// owning_package() of the running executable, asked once per process.
const std::optional<std::string>& running_package();

// What the update check answers for a copy that `package` keeps.
std::string package_managed_text(const std::string& package);

}  // namespace quedra::updater
