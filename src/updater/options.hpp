#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "quedra_config.hpp"
#include "updater/package_owner.hpp"

namespace quedra::updater {

// "x86_64", "aarch64", ... for the processor this program was built for.
std::string build_arch();
// "appimage" when running from an AppImage, else "bin" (a plain executable).
std::string running_bundle_type();
// The running AppImage, else the running executable.
std::filesystem::path running_target();

// Everything the updater works with. The defaults are the built-in
// configuration and the running program; tests point them elsewhere.
struct Options {
    std::string endpoint = config::updater_endpoint;  // the server's base address
    std::string public_key = config::updater_pubkey;
    std::string current_version = config::version;
    std::string target = "linux";
    std::string arch = build_arch();
    std::string bundle_type = running_bundle_type();
    std::filesystem::path install_target = running_target();  // the file an update replaces
    long connect_timeout_s = 15;
    long check_timeout_s = 30;
    long stall_timeout_s = 60;  // a download that moves no byte for this long fails
    // The package whose manager keeps this copy: then nothing is checked or
    // downloaded, and the check answers package_managed_text().
    std::optional<std::string> managing_package = running_package();
};

}  // namespace quedra::updater
