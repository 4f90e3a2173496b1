/*
 * Creates a new file under the first free name and syncs its text to disk before answering the
 * path. The name is checked before anything touches the disk, so a refused one creates no folder.
 * A failed write or sync unlinks the file begun, and the error names the path that failed.
 */
#include "app/save_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <glib.h>

#include "sys/fd.hpp"

namespace quedra::app {

namespace {

using R = Result<std::string>;

// A slash could lead out of the folder, and a NUL would cut the path short at open.
bool is_plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// "stem (n).ext" for the n-th name tried (the first is the name itself).
std::string numbered(const std::string& name, int n) {
    if (n == 1) return name;
    const auto dot = name.rfind('.');
    // A leading dot starts no extension: ".notes" becomes ".notes (2)", while "a.tar.gz" becomes
    // "a.tar (2).gz".
    const bool has_ext = dot != std::string::npos && dot > 0;
    const std::string stem = has_ext ? name.substr(0, dot) : name;
    const std::string ext = has_ext ? name.substr(dot) : "";
    return stem + " (" + std::to_string(n) + ")" + ext;
}

R failure(const std::filesystem::path& path, int error) {
    return R::failure("no se pudo guardar " + path.string() + ": " + std::strerror(error));
}

}  // namespace

Result<std::string> save_text_in(const std::filesystem::path& folder, const std::string& name,
                                 const std::string& text) {
    if (!is_plain_name(name)) return R::failure("nombre de archivo no válido: " + name);
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) return failure(folder, made.value());
    for (int n = 1; n <= 1000; ++n) {
        const std::filesystem::path path = folder / numbered(name, n);
        // O_EXCL: never over a file that is there, even one made meanwhile.
        sys::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!fd) {
            // A directory or a dangling symlink of that name gives EEXIST too, so it is stepped
            // over like a file.
            if (errno == EEXIST) continue;
            return failure(path, errno);
        }
        std::size_t written = 0;
        while (written < text.size()) {
            // write may take fewer bytes than asked, so each round resumes after those already
            // written.
            const ssize_t w = ::write(fd.get(), text.data() + written, text.size() - written);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                // Kept before unlink, which may change errno; a write of 0 bytes sets none, hence
                // EIO.
                const int error = w < 0 ? errno : EIO;
                ::unlink(path.c_str());
                return failure(path, error);
            }
            written += static_cast<std::size_t>(w);
        }
        // A delayed write error may surface only here.
        if (::fsync(fd.get()) != 0) {
            const int error = errno;
            ::unlink(path.c_str());
            return failure(path, error);
        }
        return path.string();
    }
    // Reached when every name up to "stem (1000).ext" is taken.
    return failure(folder / name, EEXIST);
}

std::filesystem::path downloads_folder() {
    const char* named = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return named && *named ? std::filesystem::path(named)
                           : std::filesystem::path(g_get_home_dir()) / "Downloads";
}

Result<std::string> save_text_to_downloads(const std::string& name, const std::string& text) {
    return save_text_in(downloads_folder(), name, text);
}

}  // namespace quedra::app
