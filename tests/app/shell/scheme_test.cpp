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
