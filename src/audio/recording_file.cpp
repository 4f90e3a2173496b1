#include "audio/recording_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "quedra_config.hpp"
#include "sys/fd.hpp"
#include "sys/text.hpp"
#include "sys/xdg.hpp"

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

// A template for mkostemps: a new take of the instance `owner` (empty: a
// take of an earlier version, named without one) in `dir`.
std::string take_template(const std::string& dir, std::string_view owner) {
    std::string name = dir + "/" + std::string(take_prefix);
    if (!owner.empty()) name += std::string(owner) + "-";
    return name + "XXXXXX" + std::string(take_suffix);
}

// The instance id in the name of `path` when it is a take directly in `dir`.
std::optional<std::string_view> take_in(std::string_view path, const std::string& dir) {
    if (dir.empty()) return std::nullopt;
    const std::string prefix = dir + "/";
    if (path.size() <= prefix.size() || !path.starts_with(prefix)) return std::nullopt;
    return take_owner(path.substr(prefix.size()));
}

std::string shown(const std::string& path) {
    return sys::utf8_lossy(path);
}

Status write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed_status(std::strerror(errno));
        data += n;
        size -= std::size_t(n);
    }
    return ok_status();
}

// Makes the kept-takes folder, and its parents, when missing; fails unless
// it is a private folder of the user's.
Status make_kept_folder(const std::string& dir) {
    for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        const std::string part = slash == std::string::npos ? dir : dir.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return failed_status("no se pudo crear la carpeta " + shown(part) + ": " +
                                 std::strerror(errno));
        }
        if (slash == std::string::npos) break;
    }
    if (std::string why = why_not_private_dir(dir); !why.empty())
        return failed_status("la carpeta " + shown(dir) + " " + why + ": no se usa");
    return ok_status();
}

// Flushes a folder's entries to disk: a take renamed into it stays after a
// power cut.
void sync_dir(const std::string& dir) {
    sys::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) (void)::fsync(fd.get());
}

// Copies the regular file `from` to a new file in `dir`, flushed to disk,
// then renames it to `target`; on failure nothing new is left behind.
Status copy_into(const std::string& from, const std::string& dir, const std::string& target) {
    sys::Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in) return failed_status(std::strerror(errno));
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return failed_status(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return failed_status("no es un fichero normal");
    // Not a take's name: a copy cut short by a crash is never taken for one.
    std::string temp = dir + "/.copia-XXXXXX";
    sys::Fd out(::mkostemp(temp.data(), O_CLOEXEC));  // O_EXCL, mode 0600
    if (!out) return failed_status(std::strerror(errno));
    Status copied = ok_status();
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) copied = failed_status(std::strerror(errno));
        if (n <= 0) break;
        copied = write_all(out.get(), buffer, std::size_t(n));
        if (!copied) break;
    }
    if (copied && ::fsync(out.get()) != 0) copied = failed_status(std::strerror(errno));
    if (copied && ::close(out.release()) != 0) copied = failed_status(std::strerror(errno));
    if (copied && ::rename(temp.c_str(), target.c_str()) != 0)
        copied = failed_status(std::strerror(errno));
    if (!copied) (void)::unlink(temp.c_str());
    return copied;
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
    std::string path = take_template(dir, folder->instance);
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
    return take_in(path, recording_dir()) || take_in(path, kept_takes_dir());
}

std::string kept_takes_dir() {
    auto data = sys::data_home();
    if (!data) return {};
    return (*data / config::app_id / "takes").string();
}

Result<std::string> keep_take(const std::string& path) {
    using R = Result<std::string>;
    const std::string kept = kept_takes_dir();
    if (kept.empty()) {
        return R::failure(
            "no hay carpeta de datos donde guardar la grabación (ni XDG_DATA_HOME ni HOME)");
    }
    if (take_in(path, kept)) return path;
    const auto owner = take_in(path, recording_dir());
    if (!owner) return R::failure("no es un fichero de grabación: " + path);
    auto fail = [&](const std::string& why) {
        return R::failure("no se pudo guardar la grabación " + shown(path) + " en " + shown(kept) +
                          ": " + why);
    };
    if (auto made = make_kept_folder(kept); !made) return fail(made.error());
    // A name of its own, made exclusively: a take kept before, even one of
    // the same name from an earlier session, is never replaced.
    std::string target = take_template(kept, *owner);
    {
        sys::Fd placed(::mkostemps(target.data(), int(take_suffix.size()), O_CLOEXEC));
        if (!placed) return fail(std::strerror(errno));
    }
    if (::rename(path.c_str(), target.c_str()) != 0) {
        const int error = errno;
        Status copied =
            error == EXDEV ? copy_into(path, kept, target) : failed_status(std::strerror(error));
        if (!copied) {
            (void)::unlink(target.c_str());
            return fail(copied.error());
        }
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            std::fprintf(stderr, "quedra: no se pudo borrar la grabación %s ya guardada: %s\n",
                         shown(path).c_str(), std::strerror(errno));
        }
    }
    sync_dir(kept);
    return target;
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
