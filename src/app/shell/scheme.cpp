/*
 * Answers the web view's requests for the embedded page out of a GResource compiled into the
 * program. Each request's URI is first turned into a checked path, the path is looked up below a
 * fixed resource prefix, and the bytes go back with a MIME type and the page's content policy. A
 * refused URI and a missing file end in the same not-found error, so the page cannot tell them
 * apart. No state is kept between requests.
 */
#include "app/shell/scheme.hpp"

#include <webkit2/webkit2.h>

#include <array>
#include <utility>

#include "app/shell/gobject.hpp"

extern "C" GResource* quedra_page_get_resource(void);

namespace quedra::app::shell {

namespace {

constexpr const char* resource_prefix = "/io/quedra/page";

// The request does not take over the error, so it is freed here once the request has been finished
// with it.
void fail(WebKitURISchemeRequest* request, GQuark domain, int code, const char* message) {
    GError* error = g_error_new_literal(domain, code, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    const auto file = page_file_path(webkit_uri_scheme_request_get_uri(request));
    if (!file) {
        fail(request, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        return;
    }
    const std::string& path = *file;

    GBytes* bytes =
        g_resource_lookup_data(quedra_page_get_resource(), (resource_prefix + path).c_str(),
                               G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) {
        fail(request, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        return;
    }
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
    // The stream holds its own reference to the bytes, so this one can go; the size had to be read
    // before.
    g_bytes_unref(bytes);
    webkit_uri_scheme_response_set_content_type(response.get(), mime_type_for(path).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", page_content_policy);
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes them
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

// Parsing without the encoded flags decodes percent escapes and splits off query and fragment, so
// the checks below see the plain path: "/a/%2E%2E/b" is refused as "/a/../b", and "/app.js?v=1"
// gives "/app.js".
std::optional<std::string> page_file_path(const std::string& uri) {
    // Only quedra://localhost/... is ours.
    GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return std::nullopt;
    const bool ours = g_strcmp0(g_uri_get_scheme(parsed), page_scheme) == 0 &&
                      g_strcmp0(g_uri_get_host(parsed), "localhost") == 0;
    // Copied because the parsed URI owns the string and is released on the next line.
    std::string path = g_uri_get_path(parsed);
    g_uri_unref(parsed);
    if (!ours) return std::nullopt;
    if (path.empty() || path == "/") return std::string("/index.html");
    // Only whole "." and ".." segments are refused: "/a/.." fails on its ending, while "/a..b"
    // passes.
    if (path.front() != '/' || path.find("/../") != std::string::npos ||
        path.find("/./") != std::string::npos || path.ends_with("/..") || path.ends_with("/."))
        return std::nullopt;
    return path;
}

std::string mime_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".jpg", "image/jpeg"},
        {".webp", "image/webp"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
    }};
    // The leading dot keeps the suffixes apart, so order does not matter: "/x.mjs" does not end in
    // ".js". The size test must come first, or the subtraction would wrap for a short path and
    // substr would throw. Matching is case-sensitive, so "/X.PNG" gets the fallback type.
    for (auto [ext, type] : types) {
        if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) {
            return std::string(type);
        }
    }
    return "application/octet-stream";
}

void register_page_scheme(WebKitWebContext* ctx) {
    webkit_web_context_register_uri_scheme(ctx, page_scheme, serve, nullptr, nullptr);
}

}  // namespace quedra::app::shell
