// ensure_model: the download of a missing or damaged model file. The body goes
// straight to the final file through the HTTP module's one receive buffer, so
// memory stays flat whatever the model's size.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "model_manager/model_manager.hpp"
#include "model_manager/reason_phrase.hpp"
#include "net/http.hpp"
#include "sys/fd.hpp"

namespace quedra::model_manager {

namespace fs = std::filesystem;

namespace {

void log_info(const std::string& line) {
    std::fprintf(stdout, "[model_manager] %s\n", line.c_str());
    std::fflush(stdout);
}

void log_problem(const std::string& line) {
    std::fprintf(stderr, "[model_manager] %s\n", line.c_str());
    std::fflush(stderr);
}

// Only a 200 answer is a model file; any other success is refused with the
// server's own reason phrase when it sent one.
Status accept_answer(const net::Response& answer) {
    if (answer.status == 200) return ok_status();
    return failed_status("HuggingFace devolvió " + std::to_string(answer.status) + ": " +
                         reason_or_standard_phrase(answer.status, answer.reason));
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

    sys::Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file) return R::failure("crear archivo " + path.string() + ": " + std::strerror(errno));

    net::Request request;
    request.url = url;
    request.limits.connect_timeout_s = limits.connect_timeout_s;
    request.limits.total_timeout_s = limits.total_timeout_s;
    request.limits.max_redirects = limits.max_redirects;
    request.fail_on_http_error = true;
    bool body_started = false;
    net::Sink sink;
    sink.fd = file.get();
    sink.accept = [&](const net::Response& answer) {
        Status verdict = accept_answer(answer);
        body_started = verdict.ok();
        return verdict;
    };
    sink.progress = progress;
    sink.texts = {.no_answer = "error HTTP descargando modelo: ",
                  .cut_body = "leer stream: ",
                  .write = "escribir archivo: "};

    const auto got = net::download_to_fd(request, sink);
    if (!got) {
        // Nothing is left of a refused answer. Once the body has started, the
        // partial file stays and the next call starts again.
        if (!body_started) {
            file.reset();
            fs::remove(path, error);
        }
        return R::failure(got.error());
    }
    if (::close(file.release()) != 0)
        return R::failure(std::string("escribir archivo: ") + std::strerror(errno));

    log_info("OK " + std::to_string(fs::file_size(path, error)) + " bytes -> " + path.string());
    if (validate_model_file(path, name)) return path;
    fs::remove(path, error);
    return R::failure(
        "modelo descargado no pasa validación (tamaño/magic) — fichero descartado, reintenta");
}

}  // namespace quedra::model_manager
