#include "audio/take_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "sys/fd.hpp"
#include "sys/text.hpp"

namespace quedra::audio {

namespace {

constexpr std::string_view lock_prefix = "instance-";
constexpr std::string_view lock_suffix = ".lock";
// A lock file while it is being made, before it is locked and linked into
// place under its own name.
constexpr std::string_view claim_prefix = ".instance-";
constexpr std::size_t id_length = 6;  // mkstemp's XXXXXX

bool is_id(std::string_view text) {
    return text.size() == id_length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

std::string lock_name(std::string_view id) {
    return std::string(lock_prefix) + std::string(id) + std::string(lock_suffix);
}

std::string join(std::string base, std::string_view name) {
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (base != "/") base += '/';
    return base + std::string(name);
}

void say(const std::string& line) {
    std::fprintf(stderr, "quedra: %s\n", line.c_str());
}

// Why `dir` (whose lstat is `st`) cannot hold takes; empty when it can.
std::string why_not_private(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return "es un enlace";
    if (!S_ISDIR(st.st_mode)) return "no es una carpeta";
    if (st.st_uid != ::geteuid())
        return "es de otro usuario (uid " + std::to_string(st.st_uid) + ")";
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        return std::string("permite el acceso a otros usuarios (modo ") + mode + ")";
    }
    return {};
}

struct State {
    std::mutex mutex;
    std::string preferred;       // the preferred folder the choice below was made for
    std::string folder;          // the folder in use: the preferred one or its replacement
    std::string id;              // this instance's id in `folder`, while claimed
    sys::Fd lock;                // holds the exclusive flock on its lock file
    std::string warned_runtime;  // the XDG_RUNTIME_DIR the console was last told about
};

// Never destroyed: a command may still make a take while the process ends.
State& state() {
    static State* s = new State;
    return *s;
}

// XDG_RUNTIME_DIR when it names a private folder of the user's, else empty
// (the console is told once why a set one is passed over).
std::string runtime_base(State& s) {
    const char* env = std::getenv("XDG_RUNTIME_DIR");
    if (env == nullptr || *env == '\0') return {};
    const std::string dir = env;
    std::string why;
    struct stat st {};
    if (dir.front() != '/') {
        why = "no es una ruta absoluta";
    } else if (::stat(dir.c_str(), &st) != 0) {
        why = std::strerror(errno);
    } else {
        why = why_not_private(st);
    }
    if (why.empty()) return dir;
    if (s.warned_runtime != dir) {
        s.warned_runtime = dir;
        say("XDG_RUNTIME_DIR " + sys::utf8_lossy(dir) + " " + why +
            ": las grabaciones van a la carpeta temporal");
    }
    return {};
}

std::string preferred_folder(State& s) {
    if (std::string runtime = runtime_base(s); !runtime.empty()) return join(runtime, "quedra");
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR would make the path relative to whatever the current
    // directory is; it counts as unset.
    const std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    return join(base, "quedra-" + std::to_string(::geteuid()));
}

// An existing private folder "<preferred>-XXXXXX" of an earlier run, or empty.
std::string existing_replacement(const std::string& preferred) {
    const auto slash = preferred.rfind('/');
    const std::string parent = slash == 0 ? "/" : preferred.substr(0, slash);
    const std::string stem = preferred.substr(slash + 1) + "-";
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(parent.c_str()), ::closedir);
    if (!listing) return {};
    std::vector<std::string> found;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (name.starts_with(stem) && is_id(name.substr(stem.size())) &&
            is_private_dir(join(parent, name))) {
            found.push_back(join(parent, name));
        }
    }
    if (found.empty()) return {};
    return *std::min_element(found.begin(), found.end());
}

void drop_claim(State& s) {
    if (s.lock && !s.id.empty()) (void)::unlink(join(s.folder, lock_name(s.id)).c_str());
    s.lock.reset();
    s.id.clear();
}

// The folder in use, chosen afresh when the environment names another
// preferred folder or the one in use is no longer private. With `create`
// the folder is made when missing; without, a missing preferred folder is
// answered as it is and nothing is made.
Result<std::string> choose_folder(State& s, bool create) {
    using R = Result<std::string>;
    const std::string preferred = preferred_folder(s);
    if (preferred != s.preferred || (!s.folder.empty() && !is_private_dir(s.folder))) {
        drop_claim(s);
        s.preferred = preferred;
        s.folder.clear();
    }
    if (!s.folder.empty()) return s.folder;

    const std::string shown = sys::utf8_lossy(preferred);
    if (create && ::mkdir(preferred.c_str(), 0700) != 0 && errno != EEXIST) {
        return R::failure("no se pudo crear la carpeta de grabación " + shown + ": " +
                          std::strerror(errno));
    }
    struct stat st {};
    if (::lstat(preferred.c_str(), &st) != 0) {
        if (errno == ENOENT && !create) return preferred;
        return R::failure("no se pudo usar la carpeta de grabación " + shown + ": " +
                          std::strerror(errno));
    }
    const std::string why = why_not_private(st);
    if (why.empty()) return s.folder = preferred;

    std::string replacement = existing_replacement(preferred);
    if (replacement.empty()) {
        if (!create) return std::string();
        std::string made = preferred + "-XXXXXX";
        if (::mkdtemp(made.data()) == nullptr) {
            return R::failure("la carpeta de grabación " + shown + " " + why +
                              " y no se pudo crear otra a su lado: " + std::strerror(errno));
        }
        replacement = std::move(made);
    }
    say("la carpeta de grabación " + shown + " " + why + ": no se usa; las grabaciones van a " +
        sys::utf8_lossy(replacement));
    return s.folder = replacement;
}

// Makes this instance's lock file in `folder` and locks it: made under a
// temporary name, locked, then linked to its own name, so that no one finds
// it unlocked while this instance runs.
Status claim(State& s, const std::string& folder) {
    std::string last_error = "sin nombre libre";
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string temp = join(folder, std::string(claim_prefix) + "XXXXXX");
        sys::Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
        if (!fd) {
            last_error = std::strerror(errno);
            break;
        }
        const std::string id = temp.substr(temp.size() - id_length);
        // Another instance's clean-up may lock and remove the file between
        // its making and this lock; the link then fails, and a new one is made.
        const bool locked = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
        const bool linked =
            locked && ::link(temp.c_str(), join(folder, lock_name(id)).c_str()) == 0;
        if (!linked) last_error = std::strerror(errno);
        (void)::unlink(temp.c_str());
        if (linked) {
            s.lock = std::move(fd);
            s.id = id;
            return ok_status();
        }
    }
    return failed_status("no se pudo reservar la carpeta de grabación " + sys::utf8_lossy(folder) +
                         ": " + last_error);
}

// Whether the lock file `path` can be locked at once: its instance has ended.
// `fd` keeps the lock for a caller that removes the file.
bool lock_is_free(const std::string& path, int how, sys::Fd& fd) {
    fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    return fd && ::flock(fd.get(), how | LOCK_NB) == 0;
}

}  // namespace

bool is_private_dir(const std::string& dir) {
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && why_not_private(st).empty();
}

std::string why_not_private_dir(const std::string& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return std::strerror(errno);
    return why_not_private(st);
}

std::string recording_dir() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto folder = choose_folder(s, false);
    return folder ? *folder : std::string();
}

Result<TakeFolder> claim_take_folder() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto folder = choose_folder(s, true);
    if (!folder) return Result<TakeFolder>::failure(folder.error());
    // A lock file removed from under a running instance is made again.
    struct stat st {};
    if (s.lock && ::lstat(join(*folder, lock_name(s.id)).c_str(), &st) != 0) drop_claim(s);
    if (!s.lock) {
        if (auto claimed = claim(s, *folder); !claimed) {
            return Result<TakeFolder>::failure(claimed.error());
        }
    }
    return TakeFolder{*folder, s.id};
}

std::string own_instance(const std::string& dir) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.lock && !dir.empty() && s.folder == dir ? s.id : std::string();
}

bool has_instance_ended(const std::string& dir, std::string_view id) {
    if (!id.empty() && own_instance(dir) == id) return false;
    if (!is_id(id)) return true;
    const std::string path = join(dir, lock_name(id));
    sys::Fd fd;
    if (lock_is_free(path, LOCK_SH, fd)) return true;
    return !fd && errno == ENOENT;
}

void remove_ended_instances(const std::string& dir) {
    const std::string own_id = own_instance(dir);
    const std::string own = own_id.empty() ? std::string() : lock_name(own_id);
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
    if (!listing) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        const bool lock_file =
            name.starts_with(lock_prefix) && name.ends_with(lock_suffix) &&
            is_id(name.substr(lock_prefix.size(),
                              name.size() - lock_prefix.size() - lock_suffix.size()));
        const bool being_made =
            name.starts_with(claim_prefix) && is_id(name.substr(claim_prefix.size()));
        if ((lock_file || being_made) && name != own) names.emplace_back(name);
    }
    for (const auto& name : names) {
        const std::string path = join(dir, name);
        sys::Fd fd;
        // Removed while locked, so no instance finds it free in between.
        if (lock_is_free(path, LOCK_EX, fd)) (void)::unlink(path.c_str());
    }
}

void release_take_folder() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    drop_claim(s);
}

}  // namespace quedra::audio
