// ensure_model: the download of a missing or damaged model file with libcurl.
// The body goes straight to the final file through curl's one 65536-byte
// receive buffer, so memory stays flat whatever the model's size.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "model_manager/model_manager.hpp"
#include "model_manager/reason_phrase.hpp"

namespace quedra::model_manager {

namespace fs = std::filesystem;

namespace {

constexpr long buffer_size = 65536;

void log_info(const std::string& line) {
    std::fprintf(stdout, "[model_manager] %s\n", line.c_str());
    std::fflush(stdout);
}

void log_problem(const std::string& line) {
    std::fprintf(stderr, "[model_manager] %s\n", line.c_str());
    std::fflush(stderr);
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

CurlHandle new_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return CurlHandle(curl_easy_init());
}

// The model file being written; closed on every path.
class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { close(); }

    bool open(const fs::path& path) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        return fd_ >= 0;
    }
    bool is_open() const { return fd_ >= 0; }
    // Writes all bytes; false with errno set on failure.
    bool write_all(const char* data, size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fd_, data, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    // False with errno set when the kernel reports a late write error.
    bool close() {
        if (fd_ < 0) return true;
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0;
    }

  private:
    int fd_ = -1;
};

// What the curl callbacks share with ensure_model.
struct Transfer {
    CURL* curl = nullptr;
    fs::path path;
    OutputFile file;
    std::uint64_t written = 0;
    long status = 0;            // of the last response head seen
    std::string reason;         // its reason phrase (empty for HTTP/2)
    std::string failure;        // our own reason to stop, if any
    bool body_started = false;  // the file was created for a 200 answer
    const DownloadProgress* progress = nullptr;
};

// Keeps the status line of each response head; after redirects the last one
// is the final answer's.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        const auto first_space = line.find(' ');
        if (first_space != std::string_view::npos) {
            std::string_view rest = line.substr(first_space + 1);
            t->status = std::strtol(std::string(rest.substr(0, 3)).c_str(), nullptr, 10);
            std::string_view reason = rest.size() > 3 ? rest.substr(3) : std::string_view{};
            while (!reason.empty() && (reason.front() == ' ')) reason.remove_prefix(1);
            while (!reason.empty() &&
                   (reason.back() == '\r' || reason.back() == '\n' || reason.back() == ' '))
                reason.remove_suffix(1);
            t->reason = std::string(reason);
        }
    }
    return size * count;
}

// The file is created once the final answer is known to be a 200, and
// before its first byte is written.
bool start_body(Transfer& t) {
    if (t.body_started) return true;
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        t.failure = "HuggingFace devolvió " + std::to_string(status) + ": " +
                    reason_or_standard_phrase(status, t.status == status ? t.reason : "");
        return false;
    }
    if (!t.file.open(t.path)) {
        t.failure = "crear archivo " + t.path.string() + ": " + std::strerror(errno);
        return false;
    }
    t.body_started = true;
    return true;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (!start_body(*t)) return CURL_WRITEFUNC_ERROR;
    if (!t->file.write_all(data, bytes)) {
        t->failure = std::string("escribir archivo: ") + std::strerror(errno);
        return CURL_WRITEFUNC_ERROR;
    }
    t->written += bytes;
    if (t->progress && *t->progress) {
        curl_off_t length = -1;
        curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        std::optional<std::uint64_t> total;
        if (length >= 0) total = static_cast<std::uint64_t>(length);
        (*t->progress)(t->written, total);
    }
    return bytes;
}

}  // namespace

Result<fs::path> ensure_model(const std::string& name, const DownloadProgress& progress,
                              const DownloadLimits& limits) {
    using R = Result<fs::path>;
    auto found = model_path(name);
    if (!found) return found;
    const fs::path path = *found;
    if (is_model_ready(name)) return path;

    std::error_code error;
    if (fs::exists(path, error)) {
        log_problem("fichero corrupto en " + path.string() + ", borrando + redescargando");
        fs::remove(path, error);
    }

    const std::string url = model_base_url() + "/ggml-" + name + ".bin";
    log_info("descargando " + url + " -> " + path.string());

    CurlHandle curl = new_curl();
    if (!curl) return R::failure("error HTTP descargando modelo: curl_easy_init failed");
    Transfer t;
    t.curl = curl.get();
    t.path = path;
    t.progress = &progress;
    char curl_error[CURL_ERROR_SIZE] = {};

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits.max_redirects);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connect_timeout_s);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, limits.total_timeout_s);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, buffer_size);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, curl_error);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    const CURLcode code = curl_easy_perform(c);
    const auto describe = [&] {
        return curl_error[0] ? std::string(curl_error) : std::string(curl_easy_strerror(code));
    };

    if (!t.failure.empty()) return R::failure(t.failure);
    if (code != CURLE_OK) {
        // Once the body has started, a failed transfer is a failed read of it;
        // the partial file stays and the next call starts again.
        if (t.body_started) return R::failure("leer stream: " + describe());
        return R::failure("error HTTP descargando modelo: " + describe());
    }
    // A 200 answer with an empty body never reached the body callback.
    if (!start_body(t)) return R::failure(t.failure);
    if (!t.file.close())
        return R::failure(std::string("escribir archivo: ") + std::strerror(errno));

    log_info("OK " + std::to_string(t.written) + " bytes -> " + path.string());
    if (validate_model_file(path, name)) return path;
    fs::remove(path, error);
    return R::failure(
        "modelo descargado no pasa validación (tamaño/magic) — fichero descartado, reintenta");
}

}  // namespace quedra::model_manager
