#pragma once

#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace quedra::app::shell {

inline constexpr const char* page_scheme = "quedra";
inline constexpr const char* page_origin = "quedra://localhost";

// Serves the embedded page as quedra://localhost/... Must be registered
// before the first web view exists.
void register_page_scheme(WebKitWebContext* ctx);

// The page file a quedra: URI names ("/index.html" for the root), or nothing
// for another host or a path with "." or ".." segments.
std::optional<std::string> page_file_path(const std::string& uri);

// The MIME type for a file name, by extension (modules need text/javascript).
std::string mime_type_for(std::string_view path);

}  // namespace quedra::app::shell
