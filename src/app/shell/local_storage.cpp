#include "app/shell/local_storage.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "sys/xdg.hpp"

namespace quedra::app::shell {

namespace {

LocalStorageState current_state;

std::string megabytes(std::uint64_t bytes) {
    char text[32];
    g_snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

// Whether a file can be made in `dir`; the error text when not.
std::optional<std::string> write_error(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return ec.message();
    const std::string probe = (dir / ".quedra-write-check").string();
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return std::nullopt;
}

// An sqlite3 connection that closes itself.
struct Database {
    sqlite3* db = nullptr;
    Database() = default;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database() { sqlite3_close(db); }
};

struct Statement {
    sqlite3_stmt* stmt = nullptr;
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(stmt); }
};

}  // namespace

std::uint64_t local_storage_space_needed(std::uint64_t database_size) {
    return 2 * database_size + 1024 * 1024;
}

std::filesystem::path local_storage_file(const std::filesystem::path& data_dir,
                                         const std::string& origin) {
    // "scheme://host[:port]" -> "scheme_host_port", port 0 when none.
    std::string name = origin;
    const auto scheme_end = name.find("://");
    if (scheme_end != std::string::npos) name.replace(scheme_end, 3, "_");
    const auto colon = name.rfind(':');
    if (colon != std::string::npos) {
        name[colon] = '_';
    } else {
        name += "_0";
    }
    return data_dir / "localstorage" / (name + ".localstorage");
}

namespace {

// The value under `key` in an open database; nothing when missing.
std::optional<std::string> read_item(sqlite3* db, const std::string& key) {
    Statement st;
    if (sqlite3_prepare_v2(db, "SELECT value FROM ItemTable WHERE key = ?1", -1, &st.stmt,
                           nullptr) != SQLITE_OK) {
        return std::nullopt;
    }
    sqlite3_bind_text(st.stmt, 1, key.c_str(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st.stmt) != SQLITE_ROW) return std::nullopt;
    // WebKit stores each value as UTF-16 in the machine's byte order.
    const auto* units = static_cast<const gunichar2*>(sqlite3_column_blob(st.stmt, 0));
    const int bytes = sqlite3_column_bytes(st.stmt, 0);
    if (bytes == 0) return std::string();
    if (!units) return std::nullopt;
    gchar* utf8 = g_utf16_to_utf8(units, bytes / 2, nullptr, nullptr, nullptr);
    if (!utf8) return std::nullopt;
    std::string value(utf8);
    g_free(utf8);
    return value;
}

// A folder of our own that is removed with everything in it.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() = default;
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

std::optional<std::string> read_local_storage_item(const std::filesystem::path& database,
                                                   const std::string& key,
                                                   const std::filesystem::path& scratch_parent) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_regular_file(database, ec)) return std::nullopt;
    // The latest writes are often still in the write-ahead log beside the
    // database, which only a connection that may write its index merges.
    // So the two files are read from a copy somewhere else (in memory, for
    // the runtime folder); where no copy can be made, the database alone is
    // read as it is, without writing anything beside it.
    ScratchDir scratch;
    std::string uri;
    const std::string pattern = (scratch_parent / "quedra-storage-XXXXXX").string();
    std::string dir(pattern);
    if (::mkdtemp(dir.data())) {
        scratch.path = dir;
        const fs::path copy = scratch.path / database.filename();
        const fs::path wal = database.string() + "-wal";
        bool copied = fs::copy_file(database, copy, ec) && !ec;
        if (copied && fs::exists(wal, ec))
            copied = fs::copy_file(wal, copy.string() + "-wal", ec) && !ec;
        if (copied) uri = copy.string();
    }
    int flags = SQLITE_OPEN_READWRITE;
    if (uri.empty()) {
        gchar* file_uri = g_filename_to_uri(database.c_str(), nullptr, nullptr);
        if (!file_uri) return std::nullopt;
        // immutable=1: no lock, journal or index file is made or read.
        uri = std::string(file_uri) + "?immutable=1";
        g_free(file_uri);
        flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
    }
    Database db;
    if (sqlite3_open_v2(uri.c_str(), &db.db, flags, nullptr) != SQLITE_OK) return std::nullopt;
    return read_item(db.db, key);
}

LocalStorageState check_local_storage(const std::filesystem::path& data_dir,
                                      const std::string& origin) {
    LocalStorageState state;
    const auto database = local_storage_file(data_dir, origin);
    if (auto error = write_error(data_dir)) {
        state.available = false;
        state.reason =
            "no se puede escribir en la carpeta de datos " + data_dir.string() + ": " + *error;
    } else {
        // The database with its write-ahead log.
        std::uint64_t stored = 0;
        for (const auto& file : {database, std::filesystem::path(database.string() + "-wal")}) {
            std::error_code ec;
            const auto size = std::filesystem::file_size(file, ec);
            if (!ec) stored += size;
        }
        struct statvfs fs {};
        if (::statvfs(data_dir.c_str(), &fs) == 0) {
            const std::uint64_t free_bytes =
                static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_frsize);
            const auto needed = local_storage_space_needed(stored);
            if (free_bytes < needed) {
                state.available = false;
                state.reason = "la carpeta de datos " + data_dir.string() + " está llena: quedan " +
                               megabytes(free_bytes) + " libres y hacen falta " + megabytes(needed);
            }
        }
    }
    if (!state.available) {
        std::error_code ec;
        const auto scratch = sys::runtime_dir().value_or(std::filesystem::temp_directory_path(ec));
        state.settings = read_local_storage_item(database, "quedra.settings", scratch);
        state.locale = read_local_storage_item(database, "quedra.locale", scratch);
    }
    return state;
}

const LocalStorageState& local_storage_state() {
    return current_state;
}

void set_local_storage_state(LocalStorageState state) {
    current_state = std::move(state);
}

nlohmann::json local_storage_json(const LocalStorageState& state) {
    auto optional = [](const std::optional<std::string>& text) {
        return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
    };
    return {{"available", state.available},
            {"reason", state.reason},
            {"settings", optional(state.settings)},
            {"locale", optional(state.locale)}};
}

}  // namespace quedra::app::shell
