#pragma once

// The SHA-1 of a file, for tests that serve model files the catalogue cannot
// know and name their hashes through the test build's hash seam.

#include <glib.h>

#include <filesystem>
#include <string>

namespace quedra::testenv {

inline std::string sha1_of_file(const std::filesystem::path& path) {
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return "";
    gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA1,
                                             reinterpret_cast<const guchar*>(contents), length);
    std::string out(hex);
    g_free(hex);
    g_free(contents);
    return out;
}

}  // namespace quedra::testenv
