#pragma once

// ggml's CPU kernels are modules, libggml-cpu-<level>.so, each compiled for
// one level of the instruction set (a development build has a single
// libggml-cpu.so). The best one this CPU can run is loaded once, before the
// first model.

#include <filesystem>
#include <string>

#include "sys/result.hpp"

namespace quedra::whisper {

// Where the modules of `program` are: its private library folder,
// <program's folder>/../lib/quedra-desktop, as installed; or, when the
// program lives inside the build tree `build_root` and that folder does not
// exist, the build tree's module folder `build_modules`. Never the current
// folder: a module found there would run as part of the app.
std::filesystem::path cpu_module_folder(const std::filesystem::path& program,
                                        const std::filesystem::path& build_root,
                                        const std::filesystem::path& build_modules);

// Loads the best CPU module of the running program's cpu_module_folder(),
// once; later calls answer the first call's result. Fails with "no CPU
// kernels for whisper.cpp in {folder}".
Status load_cpu_backend();

// The file name of the module loaded, e.g. "libggml-cpu-icelake.so"; empty
// before load_cpu_backend() succeeded.
std::string cpu_backend_module();

}  // namespace quedra::whisper
