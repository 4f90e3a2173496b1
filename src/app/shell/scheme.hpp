#pragma once

#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace quedra::app::shell {

inline constexpr const char* page_scheme = "quedra";
inline constexpr const char* page_origin = "quedra://localhost";

// What the page may load and reach: its own files only (scripts, styles,
// images, fonts, and connections such as fetch), no inline or evaluated
// script, no frames, plugins, forms or workers elsewhere. The page holds a
// bridge to commands that write files and start programs, so nothing it
// did not ship may run in it, and nothing it holds may be sent away. Every
// file the scheme serves carries it as its Content-Security-Policy header
// (the development server's page has none: Vite injects its own scripts).
inline constexpr const char* page_content_policy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "font-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

// Serves the embedded page as quedra://localhost/... Must be registered
// before the first web view exists.
void register_page_scheme(WebKitWebContext* ctx);

// The page file a quedra: URI names ("/index.html" for the root), or nothing
// for another host or a path with "." or ".." segments.
std::optional<std::string> page_file_path(const std::string& uri);

// The MIME type for a file name, by extension (modules need text/javascript).
std::string mime_type_for(std::string_view path);

}  // namespace quedra::app::shell
