/*
 * Loads ggml's CPU kernels from a folder worked out from the running program's location.
 * load_cpu_backend has cpu_module_folder choose the folder and then asks ggml's registry whether a
 * CPU backend appeared; cpu_backend_module later reads the same registry.
 */
#include "whisper/cpu_backend.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string_view>

#include <ggml-backend.h>
#include <whisper.h>

#include "quedra_config.hpp"

namespace quedra::whisper {

namespace fs = std::filesystem;

namespace {

// Compares path components without touching the disk: "/b/bin/app" relative to "/b" is "bin/app",
// while "/b2/app" gives "../b2/app" and is outside.
bool inside(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

ggml_backend_reg_t cpu_registration() {
    for (size_t i = 0; i < ggml_backend_reg_count(); ++i) {
        ggml_backend_reg_t reg = ggml_backend_reg_get(i);
        if (std::string_view(ggml_backend_reg_name(reg)) == "CPU") return reg;
    }
    return nullptr;
}

// The file a loaded module came from: the one holding one of its functions.
std::string module_file(ggml_backend_reg_t reg) {
    void* function = ggml_backend_reg_get_proc_address(reg, "ggml_backend_get_features");
    Dl_info info{};
    if (!function || !dladdr(function, &info) || !info.dli_fname) return {};
    return fs::path(info.dli_fname).filename().string();
}

}  // namespace

fs::path cpu_module_folder(const fs::path& program, const fs::path& build_root,
                           const fs::path& build_modules) {
    const fs::path installed =
        (program.parent_path() / ".." / "lib" / config::executable).lexically_normal();
    // With an error code is_directory does not throw; a folder that cannot be examined counts as
    // absent.
    std::error_code error;
    if (fs::is_directory(installed, error)) return installed;
    if (!build_root.empty() && inside(program, build_root)) return build_modules;
    // Returned although it is no directory, so the failure text names the folder where modules
    // were expected.
    return installed;
}

Status load_cpu_backend() {
    static std::once_flag once;
    static Status loaded = ok_status();
    // Concurrent first callers wait here until loaded is settled. A failure is kept as well and
    // not retried.
    std::call_once(once, [] {
        // whisper.cpp and ggml (the loader too) write their progress to
        // stderr; the application logs only its own lines.
        whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
        std::error_code error;
        const fs::path program = fs::read_symlink("/proc/self/exe", error);
        const fs::path folder =
            cpu_module_folder(program, QUEDRA_BUILD_ROOT, QUEDRA_BUILD_CPU_MODULES);
        // Skipped when a CPU backend is already registered. The loader returns no result, hence
        // the second look at the registry.
        if (!cpu_registration()) ggml_backend_load_all_from_path(folder.c_str());
        if (!cpu_registration())
            loaded = failed_status("no CPU kernels for whisper.cpp in " + folder.string());
    });
    return loaded;
}

std::string cpu_backend_module() {
    ggml_backend_reg_t reg = cpu_registration();
    return reg ? module_file(reg) : std::string();
}

}  // namespace quedra::whisper
