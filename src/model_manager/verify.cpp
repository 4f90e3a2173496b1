/*
 * Decides whether a model file on disk is the catalogue's, hashing it only when needed. A check
 * takes the file's stamp, then its size and magic, then the remembered line beside it; only when
 * that line is missing or carries another stamp is the whole file read through SHA-1. The new hash
 * is stored with the stamp it belongs to, so the next check of an unchanged file ends before the
 * hashing.
 */
#include "model_manager/verify.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "model_manager/model_manager.hpp"
#include "sys/fd.hpp"

namespace quedra::model_manager::verify {

namespace fs = std::filesystem;

namespace {

Stamp stamp_from(const struct stat& info) {
    // Seconds and nanoseconds become one count: 2 s and 5 ns give 2'000'000'005.
    return {static_cast<std::uint64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// A name outside the catalogue has no expected hash, and an empty optional equals no string, so
// the verdict is mismatch.
Verdict verdict_of(const std::string& name, const std::string& sha1) {
    return sha1 == expected_sha1(name) ? Verdict::verified : Verdict::mismatch;
}

}  // namespace

std::optional<Stamp> stamp_of(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return stamp_from(info);
}

std::optional<Stamp> stamp_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return stamp_from(info);
}

fs::path check_path(const fs::path& model) {
    return fs::path(model) += ".sha1";
}

std::optional<Check> read_check(const fs::path& model) {
    std::ifstream in(check_path(model));
    Check check;
    // A missing file, a cut line or a non-numeric field all end here as no check, which costs one
    // new hash.
    if (!(in >> check.sha1 >> check.stamp.size >> check.stamp.mtime_ns)) return std::nullopt;
    if (check.sha1.size() != 40) return std::nullopt;
    return check;
}

void write_check(const fs::path& model, const Check& check) {
    const fs::path target = check_path(model);
    // Two processes may check the same file at once: each writes its own.
    const fs::path temporary = fs::path(target) += "." + std::to_string(::getpid()) + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << check.sha1 << ' ' << check.stamp.size << ' ' << check.stamp.mtime_ns << '\n';
        if (!out.flush()) return;
    }
    std::error_code error;
    // Both names are in the same directory, so the rename replaces the old line in one step and a
    // reader never meets half a line.
    fs::rename(temporary, target, error);
    if (error) fs::remove(temporary, error);
}

Result<std::string> sha1_of(int fd, const std::function<bool()>& cancelled,
                            const std::string& cancelled_text) {
    using R = Result<std::string>;
    std::unique_ptr<GChecksum, decltype(&g_checksum_free)> sum(g_checksum_new(G_CHECKSUM_SHA1),
                                                               g_checksum_free);
    std::vector<unsigned char> buffer(1 << 20);
    // pread takes its own offset, so the hash starts at byte 0 wherever the descriptor stands and
    // leaves its position alone.
    for (off_t at = 0;;) {
        if (cancelled && cancelled()) return R::failure(cancelled_text);
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return R::failure("leer archivo: " + std::string(std::strerror(errno)));
        if (n == 0) break;
        g_checksum_update(sum.get(), buffer.data(), n);
        at += n;
    }
    return std::string(g_checksum_get_string(sum.get()));
}

Verdict remembered_verdict(const std::string& name, const fs::path& path) {
    const auto stamp = stamp_of(path);
    if (!stamp) return Verdict::absent;
    // Tested before the remembered hash, so a file that fails here is never answered as unknown
    // and never hashed.
    if (!validate_model_file(path, name)) return Verdict::invalid;
    const auto check = read_check(path);
    if (!check || check->stamp != *stamp) return Verdict::unknown;
    return verdict_of(name, check->sha1);
}

Result<Verdict> check_model(const std::string& name, const fs::path& path,
                            const std::function<bool()>& cancelled,
                            const std::string& cancelled_text) {
    using R = Result<Verdict>;
    const Verdict remembered = remembered_verdict(name, path);
    // A remembered mismatch is final too: a wrong file is not hashed again until its stamp
    // changes.
    if (remembered != Verdict::unknown) return remembered;
    const sys::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return Verdict::absent;
    // Taken from the descriptor, not the path: if another file is renamed into place meanwhile,
    // stamp and hash still describe the same file.
    const auto before = stamp_of(fd.get());
    const auto sha1 = sha1_of(fd.get(), cancelled, cancelled_text);
    if (!sha1) return R::failure(sha1.error());
    // A file that changed while it was hashed is judged by what was read,
    // and hashed again next time.
    if (before && before == stamp_of(fd.get())) write_check(path, {*before, *sha1});
    return verdict_of(name, *sha1);
}

}  // namespace quedra::model_manager::verify
