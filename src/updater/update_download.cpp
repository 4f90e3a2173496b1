#include "updater/update_download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "sys/events.hpp"

namespace fs = std::filesystem;

namespace quedra::updater {

namespace {

// An update check's answer is a short JSON record; anything longer is refused.
constexpr std::size_t max_text_reply = 1 << 20;

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Curl = std::unique_ptr<CURL, CurlDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// A curl handle with what every updater request shares. errbuf must outlive
// the handle's transfers.
Curl make_handle(const std::string& url, const Options& o, char* errbuf) {
    static std::once_flag global_init;
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Curl curl(curl_easy_init());
    if (!curl) return curl;
    CURL* c = curl.get();
    errbuf[0] = '\0';
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // The record's url comes from the server: only web addresses, also after
    // redirects, never file:// or other schemes.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, o.connect_timeout_s);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    std::string agent = std::string(config::product_name) + "/" + o.current_version;
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());  // curl copies it
    return curl;
}

std::string curl_error(CURLcode code, const char* errbuf) {
    return errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
}

size_t collect_text(char* data, size_t size, size_t n, void* user) {
    auto* body = static_cast<std::string*>(user);
    if (body->size() + size * n > max_text_reply) return 0;
    body->append(data, size * n);
    return size * n;
}

nlohmann::json total_json(curl_off_t total) {
    return total >= 0 ? nlohmann::json(total) : nlohmann::json(nullptr);
}

struct Download {
    CURL* curl = nullptr;
    int fd = -1;
    bool started = false;
    bool refused = false;  // the server answered with something other than success
    bool write_failed = false;
    int write_errno = 0;
    curl_off_t total = -1;
    curl_off_t downloaded = 0;
    std::chrono::steady_clock::time_point last_progress{};

    void start() {
        if (started) return;
        started = true;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        sys::emit_event("update_download_started", {{"total", total_json(total)}});
    }
    void progress(bool last) {
        auto now = std::chrono::steady_clock::now();
        if (!last && now - last_progress < std::chrono::milliseconds(100)) return;
        last_progress = now;
        sys::emit_event("update_download_progress",
                        {{"downloaded", downloaded}, {"total", total_json(total)}});
    }
};

size_t write_download(char* data, size_t size, size_t n, void* user) {
    auto* d = static_cast<Download*>(user);
    long status = 0;
    curl_easy_getinfo(d->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        d->refused = true;
        return 0;
    }
    d->start();
    size_t len = size * n;
    for (size_t done = 0; done < len;) {
        ssize_t w = ::write(d->fd, data + done, len - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            d->write_failed = true;
            d->write_errno = errno;
            return 0;
        }
        done += static_cast<size_t>(w);
    }
    d->downloaded += static_cast<curl_off_t>(len);
    d->progress(false);
    return len;
}

}  // namespace

Result<TextReply> fetch_text(const std::string& url, const Options& o) {
    char errbuf[CURL_ERROR_SIZE];
    Curl curl = make_handle(url, o, errbuf);
    if (!curl) return Result<TextReply>::failure("no se pudo preparar la conexión");
    TextReply reply;
    Slist headers(curl_slist_append(nullptr, "Accept: application/json"));
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, o.check_timeout_s);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect_text);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
    CURLcode code = curl_easy_perform(curl.get());
    if (code != CURLE_OK) {
        return Result<TextReply>::failure(
            "no se pudo contactar con el servidor de actualizaciones: " + curl_error(code, errbuf));
    }
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

Status download_to(const std::string& url, int fd, const Options& o) {
    char errbuf[CURL_ERROR_SIZE];
    Curl curl = make_handle(url, o, errbuf);
    if (!curl) return failed_status("no se pudo preparar la descarga");
    Download d;
    d.curl = curl.get();
    d.fd = fd;
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write_download);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &d);
    // No overall limit (an update may be large on a slow line), but a transfer
    // that stalls for stall_timeout_s fails.
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, o.stall_timeout_s);
    CURLcode code = curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (d.refused || (code == CURLE_OK && (status < 200 || status > 299))) {
        return failed_status("la descarga de la actualización respondió HTTP " +
                             std::to_string(status));
    }
    if (d.write_failed) {
        return failed_status("no se pudo guardar la actualización: " +
                             std::string(std::strerror(d.write_errno)));
    }
    if (code != CURLE_OK) {
        return failed_status("no se pudo descargar la actualización: " + curl_error(code, errbuf));
    }
    d.start();  // an empty body still started and finished
    d.progress(true);
    sys::emit_event("update_download_finished", nullptr);
    return ok_status();
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : target_(std::move(other.target_)),
      path_(std::move(other.path_)),
      fd_(other.fd_),
      committed_(other.committed_) {
    other.fd_ = -1;
    other.committed_ = true;  // the moved-from object owns nothing to remove
}

PendingFile::~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
}

Status PendingFile::commit() {
    const std::string fail = "no se pudo instalar la actualización en " + target_.string() + ": ";
    struct stat st {};
    if (::stat(target_.c_str(), &st) != 0) return failed_status(fail + std::strerror(errno));
    if (::fchmod(fd_, st.st_mode & 07777) != 0 || ::fsync(fd_) != 0) {
        return failed_status(fail + std::strerror(errno));
    }
    ::close(fd_);
    fd_ = -1;
    if (::rename(path_.c_str(), target_.c_str()) != 0) {
        return failed_status(fail + std::strerror(errno));
    }
    committed_ = true;
    // Make the rename itself durable.
    int dir = ::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    if (::access(target.c_str(), W_OK) != 0 || ::access(dir.c_str(), W_OK) != 0) {
        return Result<PendingFile>::failure(fail + "no hay permiso para reemplazar " +
                                            target.string());
    }
    std::string name = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return Result<PendingFile>::failure(fail + "no se pudo crear un archivo en " +
                                            dir.string() + ": " + std::strerror(errno));
    }
    return PendingFile(target, name, fd);
}

}  // namespace quedra::updater
