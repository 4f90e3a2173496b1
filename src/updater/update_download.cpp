/*
 * Fetches the update check's text, streams an update into an open descriptor, and puts the
 * finished file in the place of the installed one. An install starts with prepare_install(), which
 * returns a PendingFile beside the target; its fd() can receive download_to(), and commit() then
 * renames it over the target. Until that rename succeeds the target's contents are untouched, and
 * dropping the PendingFile deletes the partial file. Nothing here checks a signature, so that has
 * to happen between the download and commit().
 */
#include "updater/update_download.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/http.hpp"
#include "sys/events.hpp"

namespace fs = std::filesystem;

namespace quedra::updater {

namespace {

// An update check's answer is a short JSON record; anything longer is refused.
constexpr std::size_t max_text_reply = 1 << 20;

// What every updater request shares. The record's url comes from the server;
// the HTTP module follows only web addresses, also after redirects.
net::Request request_for(const std::string& url, const Options& o) {
    net::Request request;
    request.url = url;
    request.limits.connect_timeout_s = o.connect_timeout_s;
    request.limits.max_redirects = 10;
    request.user_agent = std::string(config::product_name) + "/" + o.current_version;
    return request;
}

// JSON null means the server gave no length, which keeps an unknown total distinct from a real
// total of 0.
nlohmann::json total_json(const std::optional<std::uint64_t>& total) {
    return total ? nlohmann::json(*total) : nlohmann::json(nullptr);
}

}  // namespace

Result<TextReply> fetch_text(const std::string& url, const Options& o) {
    net::Request request = request_for(url, o);
    request.headers = {"Accept: application/json"};
    request.limits.total_timeout_s = o.check_timeout_s;
    auto got = net::fetch(request, max_text_reply);
    if (!got) {
        return Result<TextReply>::failure(
            "no se pudo contactar con el servidor de actualizaciones: " + got.error());
    }
    return TextReply{got->response.status, std::move(got->body)};
}

Status download_to(const std::string& url, int fd, const Options& o) {
    net::Request request = request_for(url, o);
    // No overall limit (an update may be large on a slow line), but a transfer
    // that stalls for stall_timeout_s fails.
    request.limits.stall_timeout_s = o.stall_timeout_s;
    net::Sink sink;
    sink.fd = fd;
    // A refused status returns before the started event is emitted, so an error page is never
    // announced as a download.
    sink.accept = [](const net::Response& answer) {
        if (answer.status < 200 || answer.status > 299) {
            return failed_status("la descarga de la actualización respondió HTTP " +
                                 std::to_string(answer.status));
        }
        sys::emit_event("update_download_started", {{"total", total_json(answer.content_length)}});
        return ok_status();
    };
    sink.progress = [](std::uint64_t received, std::optional<std::uint64_t> total) {
        sys::emit_event("update_download_progress",
                        {{"downloaded", received}, {"total", total_json(total)}});
    };
    sink.texts = {.no_answer = "no se pudo descargar la actualización: ",
                  .cut_body = "no se pudo descargar la actualización: ",
                  .write = "no se pudo guardar la actualización: "};
    auto got = net::download_to_fd(request, sink);
    // The error is passed on as it is, since sink.texts already supplies the Spanish openings. A
    // transfer that fails midway has emitted the started event but never the finished one.
    if (!got) return failed_status(got.error());
    sys::emit_event("update_download_finished", nullptr);
    return ok_status();
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : target_(std::move(other.target_)),
      path_(std::move(other.path_)),
      fd_(std::move(other.fd_)),
      committed_(other.committed_) {
    // Without this, the destructor of the moved-from object could unlink the file that the new
    // object now owns.
    other.committed_ = true;  // the moved-from object owns nothing to remove
}

PendingFile::~PendingFile() {
    fd_.reset();
    if (!committed_) ::unlink(path_.c_str());
}

// The order matters: permissions and data reach the disk before the rename, so a crash cannot
// leave the target's name on a half-written file. Any failure up to the rename leaves committed_
// false, and the destructor then removes the pending file. It works once per object, because the
// descriptor is closed on the way.
Status PendingFile::commit() {
    const std::string fail = "no se pudo instalar la actualización en " + target_.string() + ": ";
    struct stat st {};
    if (::stat(target_.c_str(), &st) != 0) return failed_status(fail + std::strerror(errno));
    // The mask keeps the permission, set-id and sticky bits and drops the file type. mkostemp
    // creates files as 0600, so without this step an executable would lose its execute bits.
    if (::fchmod(fd_.get(), st.st_mode & 07777) != 0 || ::fsync(fd_.get()) != 0) {
        return failed_status(fail + std::strerror(errno));
    }
    fd_.reset();
    if (::rename(path_.c_str(), target_.c_str()) != 0) {
        return failed_status(fail + std::strerror(errno));
    }
    committed_ = true;
    // Make the rename itself durable.
    int dir = ::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place here, so a folder that cannot be opened or synced does not
    // turn the commit into a failure.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return ok_status();
}

Result<PendingFile> prepare_install(const fs::path& target) {
    const std::string fail = "no se puede instalar la actualización: ";
    std::error_code ec;
    if (!fs::is_regular_file(target, ec)) {
        return Result<PendingFile>::failure(fail + target.string() + " no existe");
    }
    fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    // The rename itself needs write access to the folder; a read-only target is refused as well.
    if (::access(target.c_str(), W_OK) != 0 || ::access(dir.c_str(), W_OK) != 0) {
        return Result<PendingFile>::failure(fail + "no hay permiso para reemplazar " +
                                            target.string());
    }
    // An install that was cut short (a crash, a power loss) left its file;
    // only names of exactly our pattern are removed.
    const std::string prefix = "." + target.filename().string() + ".update-";
    // If the folder cannot be listed, the loop simply does not run. A pending file still in use
    // for the same target would match too, so only one may exist at a time.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string leftover = entry.path().filename().string();
        // The 6 is the length of mkostemp's random suffix. For a target named "quedra" the prefix
        // has 15 characters, so only regular files with 21-character names are removed.
        if (leftover.size() == prefix.size() + 6 && leftover.starts_with(prefix) &&
            entry.is_regular_file(ec)) {
            fs::remove(entry.path(), ec);
        }
    }
    std::string name = (dir / (prefix + "XXXXXX")).string();
    // mkostemp replaces the X's inside name, so name holds the real path afterwards.
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return Result<PendingFile>::failure(fail + "no se pudo crear un archivo en " +
                                            dir.string() + ": " + std::strerror(errno));
    }
    return PendingFile(target, name, sys::Fd(fd));
}

}  // namespace quedra::updater
