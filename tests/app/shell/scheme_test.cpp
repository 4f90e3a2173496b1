/*
 * Checks the rules for the app's own page addresses with tables of inputs and expected results.
 * The tests cover the content type chosen from a file's extension, which page addresses may call
 * into the app, and which file path a requested URI maps to.
 */
#include <gtest/gtest.h>

#include "app/shell/bridge.hpp"
#include "app/shell/scheme.hpp"

using namespace quedra::app::shell;

TEST(PageScheme, MimeTypes) {
    const std::pair<const char*, const char*> rows[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-3f2a.js", "text/javascript; charset=utf-8"},
        {"/assets/index-3f2a.css", "text/css; charset=utf-8"},
        {"/quedra-icon.png", "image/png"},
        {"/x.svg", "image/svg+xml"},
        {"/noext", "application/octet-stream"},
    };
    // A path without an extension still gets a type, the generic application/octet-stream.
    for (auto [path, type] : rows) EXPECT_EQ(mime_type_for(path), type) << path;
}

TEST(PageScheme, OnlyTheAppsOwnPageMayCall) {
    EXPECT_TRUE(is_allowed_page("quedra://localhost/index.html"));
    EXPECT_TRUE(is_allowed_page("quedra://localhost"));
    EXPECT_FALSE(is_allowed_page("quedra://localhost.evil/index.html"));
    EXPECT_FALSE(is_allowed_page("quedra://other/index.html"));
    EXPECT_FALSE(is_allowed_page("https://example.org/"));
    EXPECT_FALSE(is_allowed_page("about:blank"));
}

TEST(PageScheme, ServesOnlyItsOwnHostAndNeverClimbsOut) {
    // nullopt means the URI is refused, while a path is what will be looked up among the page's
    // files.
    const std::pair<const char*, std::optional<std::string>> rows[] = {
        {"quedra://localhost", "/index.html"},
        {"quedra://localhost/", "/index.html"},
        {"quedra://localhost/assets/index-3f2a.js", "/assets/index-3f2a.js"},
        {"quedra://localhost/index.html?x=1#top", "/index.html"},
        {"quedra://other/index.html", std::nullopt},
        {"quedra://localhost.evil/index.html", std::nullopt},
        {"quedra://user@other/index.html", std::nullopt},
        {"https://localhost/index.html", std::nullopt},
        {"quedra:///index.html", std::nullopt},
        // Dot segments, also escaped ones, are resolved first and stop at
        // the root: the file is looked up among the page's own files.
        {"quedra://localhost/assets/../../etc/passwd", "/etc/passwd"},
        {"quedra://localhost/assets/%2e%2e/%2E%2E/etc/passwd", "/etc/passwd"},
        {"quedra://localhost/./index.html", "/index.html"},
        {"quedra://localhost/assets/..", "/index.html"},
        {"quedra://localhost/assets/%2F..%2F..%2Fx", "/x"},
        {"not a uri", std::nullopt},
    };
    // Escapes are decoded before dot segments are resolved, so "/assets/%2F..%2F..%2Fx" becomes
    // "/assets//../../x" and ends as "/x".
    for (const auto& [uri, path] : rows) EXPECT_EQ(page_file_path(uri), path) << uri;
}
