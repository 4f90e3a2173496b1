#include "audio/recording_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sys/text.hpp"

namespace quedra::audio {

namespace {
// A name from the product's earlier era, kept on purpose: scripts that pick
// up the last take look for this file.
constexpr const char* recording_name = "tarvo_rec.wav";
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

std::string recording_path() {
    return recording_dir() + "/" + recording_name;
}

Result<std::string> prepare_recording_path() {
    const std::string dir = recording_dir();
    const std::string shown = sys::utf8_lossy(dir);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return Result<std::string>::failure("no se pudo crear el directorio de grabación " + shown +
                                            ": " + std::strerror(errno));
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
        return Result<std::string>::failure(
            "directorio de grabación inseguro: " + shown +
            " (debe ser un directorio propio, no un enlace, y sin permisos para otros)");
    }
    return sys::utf8_lossy(recording_path());
}

}  // namespace quedra::audio
