#include "audio/recording_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "sys/text.hpp"

namespace quedra::audio {

namespace {

constexpr std::string_view take_prefix = "take-";
constexpr std::string_view take_suffix = ".wav";
constexpr std::size_t name_part = 6;  // an instance id, or mkstemps' XXXXXX
// The one file of earlier versions, replaced by every recording; a copy left
// behind is removed like any other leftover take.
constexpr std::string_view old_recording_name = "tarvo_rec.wav";

bool is_name_part(std::string_view part) {
    if (part.size() != name_part) return false;
    for (char c : part) {
        const bool letter_or_digit =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letter_or_digit) return false;
    }
    return true;
}

// The instance id in a take's name: "take-<id>-XXXXXX.wav" has one,
// "take-XXXXXX.wav" (an earlier version's) an empty one. Nothing for a name
// that is no take's.
std::optional<std::string_view> take_owner(std::string_view name) {
    if (!name.starts_with(take_prefix) || !name.ends_with(take_suffix)) return std::nullopt;
    const std::string_view middle =
        name.substr(take_prefix.size(), name.size() - take_prefix.size() - take_suffix.size());
    if (is_name_part(middle)) return std::string_view();
    if (middle.size() == 2 * name_part + 1 && middle[name_part] == '-' &&
        is_name_part(middle.substr(0, name_part)) && is_name_part(middle.substr(name_part + 1))) {
        return middle.substr(0, name_part);
    }
    return std::nullopt;
}

// Unlinks the entries of `dir` that `pick(name)` chooses and `keep` does not.
template <typename Pick>
void remove_takes(const std::string& dir, Pick pick, const KeepTake& keep) {
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
    if (!listing) return;
    std::vector<std::string> chosen;
    while (const dirent* entry = ::readdir(listing.get())) {
        if (pick(std::string_view(entry->d_name))) chosen.emplace_back(entry->d_name);
    }
    for (const auto& name : chosen) {
        const std::string path = dir + "/" + name;
        if (keep && keep(path)) continue;
        (void)::unlinkat(::dirfd(listing.get()), name.c_str(), 0);
    }
}

}  // namespace

Result<std::string> new_take_file() {
    auto folder = claim_take_folder();
    if (!folder) return Result<std::string>::failure(folder.error());
    const std::string& dir = folder->path;
    // The page hands the path back to delete the take, so it must survive
    // the trip through JSON unchanged.
    if (!sys::is_valid_utf8(dir)) {
        return Result<std::string>::failure("la carpeta de grabación no es UTF-8 válido: " +
                                            sys::utf8_lossy(dir));
    }
    std::string path = dir + "/" + std::string(take_prefix) + folder->instance + "-XXXXXX" +
                       std::string(take_suffix);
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
    const std::string dir = recording_dir();
    if (dir.empty()) return false;
    const std::string prefix = dir + "/";
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
           take_owner(std::string_view(path).substr(prefix.size())).has_value();
}

Status discard_take(const std::string& path) {
    if (!is_take_file(path)) return failed_status("no es un fichero de grabación: " + path);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return failed_status("no se pudo borrar la grabación " + path + ": " +
                             std::strerror(errno));
    }
    return ok_status();
}

void remove_leftover_takes(const KeepTake& keep) {
    const std::string dir = recording_dir();
    if (dir.empty() || !is_private_dir(dir)) return;
    std::map<std::string, bool, std::less<>> ended;  // by instance id
    remove_takes(
        dir,
        [&](std::string_view name) {
            if (name == old_recording_name) return true;
            const auto owner = take_owner(name);
            if (!owner) return false;
            if (owner->empty()) return true;
            auto known = ended.find(*owner);
            if (known == ended.end()) {
                known = ended.emplace(std::string(*owner), has_instance_ended(dir, *owner)).first;
            }
            return known->second;
        },
        keep);
    remove_ended_instances(dir);
}

void remove_own_takes(const KeepTake& keep) {
    const std::string dir = recording_dir();
    const std::string own = own_instance(dir);
    if (!own.empty() && is_private_dir(dir)) {
        remove_takes(
            dir,
            [&](std::string_view name) {
                const auto owner = take_owner(name);
                return owner && *owner == own;
            },
            keep);
    }
    release_take_folder();
}

}  // namespace quedra::audio
