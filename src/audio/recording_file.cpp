/*
 * Creates, recognises and deletes the WAV files that recordings are written to. new_take_file
 * prepares and checks the directory before it creates a file there; is_take_file later recognises
 * such a path by rebuilding the directory and matching the name pattern, and discard_take deletes
 * nothing that fails this test. No state is kept between calls: the directory is worked out anew
 * from TMPDIR and the effective user id, so a path made under another TMPDIR is no longer
 * recognised.
 */
#include "audio/recording_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sys/text.hpp"

namespace quedra::audio {

namespace {

constexpr std::string_view take_prefix = "take-";
constexpr std::string_view take_suffix = ".wav";
// Must equal the number of X in new_take_file's template, or is_take_name would refuse the names
// created there.
constexpr std::size_t take_random = 6;  // mkstemps' XXXXXX
// The one file of earlier versions, replaced by every recording; a copy left
// behind is removed like any other leftover take.
constexpr const char* old_recording_name = "tarvo_rec.wav";

bool is_take_name(std::string_view name) {
    // 5 + 6 + 4 = 15 characters. With the length fixed, prefix and suffix cannot overlap and
    // exactly six characters lie between them.
    if (name.size() != take_prefix.size() + take_random + take_suffix.size()) return false;
    if (!name.starts_with(take_prefix) || !name.ends_with(take_suffix)) return false;
    for (char c : name.substr(take_prefix.size(), take_random)) {
        // "take-../../.wav" has the right length, prefix and suffix; it is refused here, so a name
        // that passes holds no slash and cannot lead out of the directory.
        const bool letter_or_digit =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letter_or_digit) return false;
    }
    return true;
}

bool is_private_dir(const std::string& dir) {
    struct stat st {};
    // lstat does not follow a link, so a link to a directory fails S_ISDIR. The mask picks the
    // group and other bits: 0700 passes, while 0750 leaves 050 and fails.
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

Status prepare_dir(const std::string& dir) {
    const std::string shown = sys::utf8_lossy(dir);
    // EEXIST does not tell what exists: a plain file or a link gives it too. The check below
    // therefore runs in both cases.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return failed_status("no se pudo crear el directorio de grabación " + shown + ": " +
                             std::strerror(errno));
    }
    if (!is_private_dir(dir)) {
        return failed_status(
            "directorio de grabación inseguro: " + shown +
            " (debe ser un directorio propio, no un enlace, y sin permisos para otros)");
    }
    return ok_status();
}

}  // namespace

std::string recording_dir() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR would make the path relative to whatever the current
    // directory is; it counts as unset.
    std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (base != "/") base += '/';
    return base + "quedra-" + std::to_string(::geteuid());
}

Result<std::string> new_take_file() {
    const std::string dir = recording_dir();
    if (auto ready = prepare_dir(dir); !ready) return Result<std::string>::failure(ready.error());
    // The page hands the path back to delete the take, so it must survive
    // the trip through JSON unchanged.
    if (!sys::is_valid_utf8(dir)) {
        return Result<std::string>::failure("el directorio de grabación no es UTF-8 válido: " +
                                            sys::utf8_lossy(dir));
    }
    // The X's must stand right before the suffix, whose length mkostemps is given. It replaces
    // them in this string's own buffer, so path then holds the real name.
    std::string path = dir + "/" + std::string(take_prefix) + "XXXXXX" + std::string(take_suffix);
    // mkstemps creates the file with O_EXCL and mode 0600.
    const int fd = ::mkostemps(path.data(), int(take_suffix.size()), O_CLOEXEC);
    if (fd < 0) {
        return Result<std::string>::failure("no se pudo crear el fichero de grabación en " +
                                            sys::utf8_lossy(dir) + ": " + std::strerror(errno));
    }
    ::close(fd);
    return path;
}

bool is_take_file(const std::string& path) {
    // The closing slash keeps "quedra-100" from matching a path in "quedra-1000".
    const std::string dir = recording_dir() + "/";
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
           is_take_name(std::string_view(path).substr(dir.size()));
}

Status discard_take(const std::string& path) {
    if (!is_take_file(path)) return failed_status("no es un fichero de grabación: " + path);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return failed_status("no se pudo borrar la grabación " + path + ": " +
                             std::strerror(errno));
    }
    return ok_status();
}

void remove_leftover_takes() {
    const std::string dir = recording_dir();
    if (!is_private_dir(dir)) return;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
    if (!listing) return;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        // Deleting through the listing's own descriptor stays in the directory being read, even if
        // its path came to name another one meanwhile. A file that cannot be deleted does not stop
        // the loop.
        if (is_take_name(name) || name == old_recording_name) {
            (void)::unlinkat(::dirfd(listing.get()), entry->d_name, 0);
        }
    }
}

}  // namespace quedra::audio
