/*
 * Turns start at login on and off by writing or deleting one desktop entry under the user's home.
 * enable() resolves the program's path, builds the whole text with entry_text(), which passes the
 * path through exec_value(), and compares it with what is on disk before touching anything. No
 * state is kept in memory: the file's existence is the setting, and the three operations find it
 * through entry_path().
 */
#include "app/autostart.hpp"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "quedra_config.hpp"
#include "sys/running_program.hpp"
#include "sys/xdg.hpp"

namespace fs = std::filesystem;

namespace quedra::app::autostart {

namespace {

fs::path home_dir() {
    const char* home = g_getenv("HOME");
    // An empty HOME counts as unset; used as it is, it would make the entry's path relative to the
    // working directory.
    return (home && *home) ? fs::path(home) : fs::path(g_get_home_dir());
}

}  // namespace

fs::path entry_path() {
    return home_dir() / ".config" / "autostart" / (std::string(config::product_name) + ".desktop");
}

bool is_enabled() {
    std::error_code ec;
    // With ec given, a path that cannot be examined reads as disabled instead of throwing.
    return fs::exists(entry_path(), ec);
}

std::string exec_value(const std::string& path) {
    // Characters that force quoting of an Exec argument.
    static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    const bool plain = path.find_first_of(reserved) == std::string::npos;
    std::string arg;
    if (plain) {
        arg = path;
    } else {
        arg = "\"";
        for (char c : path) {
            // Quoting comes first and the string escaping below then doubles its backslashes: /a$b
            // becomes "/a\$b" here and "/a\\$b" in the file. Swapping the two passes would leave
            // the added backslash single.
            if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
            arg += c;
        }
        arg += '"';
    }
    // Then the rules of every string value: backslash and line breaks are
    // escaped, and % must be doubled because it starts a field code.
    std::string out;
    for (char c : arg) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '%':
                out += "%%";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string entry_text(const std::string& product, const std::string& exe_path) {
    const std::string lines[] = {
        "[Desktop Entry]",
        "Type=Application",
        "Version=1.0",
        "Name=" + product,
        "Comment=" + product + "startup script",
        "Exec=" + exec_value(exe_path) + " ",
        "StartupNotify=false",
        "Terminal=false",
    };
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

namespace {

std::optional<std::string> read_entry(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

Status enable(const fs::path& exe) {
    fs::path target = exe.empty() ? sys::running_program() : exe;
    if (target.empty()) return failed_status("no se pudo saber la ruta del ejecutable");
    auto path = entry_path();
    const std::string text = entry_text(config::product_name, target.string());
    // A missing or unreadable entry gives nullopt, which never equals text, so it falls through to
    // the write.
    if (read_entry(path) == text) return ok_status();  // already starts this program
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return failed_status("no se pudo crear " + path.parent_path().string() + ": " +
                             ec.message());
    // Written next to the entry, then renamed over it, so a crash never leaves
    // half an entry behind.
    auto tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        // Flushed before the check, since a full disk may only show once the buffer is written
        // out.
        out.flush();
        if (!out) {
            fs::remove(tmp, ec);
            return failed_status("no se pudo escribir " + path.string());
        }
    }
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return failed_status("no se pudo escribir " + path.string() + ": " + ec.message());
    }
    return ok_status();
}

Status disable() {
    std::error_code ec;
    // Removing a file that is not there sets no error, so disabling twice succeeds.
    fs::remove(entry_path(), ec);
    if (ec)
        return failed_status("no se pudo borrar " + entry_path().string() + ": " + ec.message());
    return ok_status();
}

}  // namespace quedra::app::autostart
