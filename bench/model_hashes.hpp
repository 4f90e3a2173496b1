#pragma once

// The fixture and converted models the benchmarks hand to the app are not
// the published files: the test build's hash seam (QUEDRA_TEST_MODEL_SHA1)
// names their hashes, so the app takes them as it takes a published file
// instead of trying to download that.

#include <fcntl.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "model_manager/verify.hpp"
#include "sys/fd.hpp"

namespace quedra::bench {

// `models`: catalogue names and the files offered under them.
inline void name_model_hashes(
    const std::vector<std::pair<std::string, std::filesystem::path>>& models) {
    std::string value;
    for (const auto& [name, file] : models) {
        const sys::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) continue;
        const auto sha1 = model_manager::verify::sha1_of(fd.get(), {}, {});
        if (!sha1) continue;
        value += (value.empty() ? "" : ",") + name + "=" + *sha1;
    }
    ::setenv("QUEDRA_TEST_MODEL_SHA1", value.c_str(), 1);
}

}  // namespace quedra::bench
