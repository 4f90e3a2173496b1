// ensure_model: the download of a missing or damaged model file. The body
// goes to a .part file through the HTTP module's one receive buffer, so memory
// stays flat whatever the model's size; only a checked file replaces what is
// at the final name.
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "convert/hf_parakeet.hpp"
#include "model_manager/model_file.hpp"
#include "model_manager/model_manager.hpp"
#include "model_manager/reason_phrase.hpp"
#include "model_manager/verify.hpp"
#include "net/http.hpp"
#include "sys/fd.hpp"

namespace quedra::model_manager {

namespace fs = std::filesystem;

namespace {

using PathResult = Result<fs::path>;

// How often the two waiting loops below look at the abort flag: a caller waiting for another
// thread or another process notices an abort after about 100 ms at the latest.
constexpr auto poll_interval = std::chrono::milliseconds(100);

// Set by abort_downloads() and never cleared here, so it stops the downloads under way and also
// those asked for later. Everything that can take long (waiting, hashing, the transfer) is given a
// way to read it.
std::atomic<bool> aborting{false};

void log_info(const std::string& line) {
    std::fprintf(stdout, "[model_manager] %s\n", line.c_str());
    std::fflush(stdout);
}

void log_problem(const std::string& line) {
    std::fprintf(stderr, "[model_manager] %s\n", line.c_str());
    std::fflush(stderr);
}

std::string cancelled_text(const std::string& name) {
    return "descarga del modelo " + name + " cancelada";
}

// Reads errno as it stands at the call, so it belongs directly after the system call that failed.
std::string system_error() {
    return std::strerror(errno);
}

// One download in this process and the callers waiting for its result.
struct Flight {
    // Guards result, which stays empty until the thread that runs the download stores the outcome;
    // done is notified after that.
    std::mutex mutex;
    std::condition_variable done;
    std::optional<PathResult> result;
};

// Guards flights. A model has an entry from the moment its first caller starts until that download
// has ended, well or badly; is_downloading() and delete_model() rely on that.
std::mutex flights_mutex;
std::map<std::string, std::shared_ptr<Flight>> flights;

// Returns a copy of the result the first caller stored. The caller must hold a shared_ptr to the
// flight, because its entry in the map is erased before the result is published.
PathResult wait_for(Flight& flight, const std::string& name) {
    std::unique_lock lock(flight.mutex);
    while (!flight.result) {
        if (aborting) return PathResult::failure(cancelled_text(name));
        // A timed wait, because abort_downloads() only sets a flag and wakes nobody. The loop
        // condition also covers spurious wake-ups and a result stored before the wait began.
        flight.done.wait_for(lock, poll_interval);
    }
    return *flight.result;
}

// Holds the advisory lock of a model's download for as long as it lives.
Result<sys::Fd> lock_download(const fs::path& lock_path, const std::string& name) {
    using R = Result<sys::Fd>;
    // The lock belongs to this open file, so closing the descriptor releases it, even when the
    // process dies. O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and
    // holding the lock on.
    sys::Fd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) return R::failure("crear archivo " + lock_path.string() + ": " + system_error());
    bool told = false;
    // Tries without blocking and sleeps between tries, since a blocking flock would not see the
    // abort flag. EWOULDBLOCK means somebody else holds the lock; an interrupted call is repeated
    // at once, and any other error ends the wait.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK)
            return R::failure("bloquear " + lock_path.string() + ": " + system_error());
        if (!told) log_info("otro proceso descarga el modelo " + name + "; esperando");
        told = true;
        if (aborting) return R::failure(cancelled_text(name));
        std::this_thread::sleep_for(poll_interval);
    }
    // The descriptor moves into the result, so the caller holds the lock for as long as it keeps
    // that result.
    return fd;
}

Result<std::string> sha1_of(int fd, const std::string& name) {
    return verify::sha1_of(
        fd, [] { return aborting.load(); }, cancelled_text(name));
}

// Makes renames in the directory last through a power cut: syncing a file stores its contents, not
// the name it has in its directory.
bool sync_directory(const fs::path& directory) {
    const sys::Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir && ::fsync(dir.get()) == 0;
}

// A failed fstat counts as 0 bytes, the same as an empty file.
std::uint64_t size_of(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// Both steps are needed: ftruncate leaves the file offset where it was, and writing from there
// would put a gap of zeros before the new data.
bool start_over(int fd) {
    return ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0;
}

// What one transfer into the .part ended with.
struct Transfer {
    Status status = ok_status();
    bool body_started = false;
    bool range_unusable = false;                 // asked for a range; the answer cannot be appended
    std::uint64_t base = 0;                      // bytes of the .part before this transfer's body
    std::optional<std::uint64_t> announced_end;  // where the .part must end
};

// Streams the model from `from` (0: the whole file) into the .part.
Transfer transfer(const std::string& url, int fd, std::uint64_t from, const std::string& name,
                  const DownloadProgress& progress, const DownloadLimits& limits) {
    Transfer t;
    t.base = from;
    // The sink receives only the descriptor, so the place of the body's first byte is set here:
    // right after the bytes already held.
    if (::lseek(fd, static_cast<off_t>(from), SEEK_SET) < 0) {
        t.status = failed_status("escribir archivo: " + system_error());
        return t;
    }
    net::Request request;
    request.url = url;
    request.limits.connect_timeout_s = limits.connect_timeout_s;
    request.limits.total_timeout_s = limits.total_timeout_s;
    request.limits.max_redirects = limits.max_redirects;
    // Offsets count from 0, so with 1000 bytes held (0 to 999) the header asks for "bytes=1000-",
    // the rest of the file. From 0 no range is sent, and a plain 200 is the expected answer.
    if (from > 0) request.headers.push_back("Range: bytes=" + std::to_string(from) + "-");

    net::Sink sink;
    sink.fd = fd;
    // Judges the answer by its status and prepares the .part for its body. It writes to t by
    // reference, so what it finds out is still there after download_to_fd has returned a failure.
    sink.accept = [&](const net::Response& answer) -> Status {
        if (answer.status >= 400) {
            // 416 says that the range starts at or past the end of the file. It counts as an
            // unusable range only when one was asked for; otherwise it is an ordinary HTTP error.
            if (answer.status == 416 && from > 0) {
                t.range_unusable = true;
                return failed_status("rango no satisfacible");
            }
            return failed_status(
                "error HTTP descargando modelo: The requested URL returned error: " +
                std::to_string(answer.status));
        }
        if (answer.status == 206 && from > 0) {
            // A body that starts elsewhere would land at the wrong offset and spoil the .part, so
            // it is refused before it is appended.
            if (answer.range_start != from) {
                t.range_unusable = true;
                return failed_status("rango distinto del pedido");
            }
        } else if (answer.status == 200) {
            // A 200 to a range request carries the whole file. The old bytes have to go first, and
            // base returns to 0 so that progress and the announced end count from the start.
            if (from > 0) {
                log_problem("el servidor no admite rangos; descarga desde el principio");
                if (!start_over(fd)) return failed_status("escribir archivo: " + system_error());
                t.base = 0;
            }
        } else {
            return failed_status("HuggingFace devolvió " + std::to_string(answer.status) + ": " +
                                 reason_or_standard_phrase(answer.status, answer.reason));
        }
        // Content-Length counts this body alone. Resuming at 1000 with a 206 of 500 bytes gives an
        // end of 1500; a 200 of 1500 bytes, with base back at 0, gives the same.
        if (answer.content_length) t.announced_end = t.base + *answer.content_length;
        t.body_started = true;
        return ok_status();
    };
    if (progress) {
        // Shifts the numbers of this body to those of the whole file. base is read at each report,
        // not copied here, so a restart made in accept is taken into account.
        sink.progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
            progress(t.base + received,
                     total ? std::optional<std::uint64_t>(t.base + *total) : std::nullopt);
        };
    }
    sink.cancelled = [] { return aborting.load(); };
    sink.cancelled_text = cancelled_text(name);
    sink.texts = {.no_answer = "error HTTP descargando modelo: ",
                  .cut_body = "leer stream: ",
                  .write = "escribir archivo: "};
    const auto got = net::download_to_fd(request, sink);
    // Only the status is replaced; range_unusable keeps what accept set, and transfer_resumed()
    // decides by it.
    if (!got) t.status = failed_status(got.error());
    return t;
}

// transfer(), and when the server cannot continue the .part at `from` (a
// .part at or past the end of the file, or an answer for another range),
// once more from the first byte.
Transfer transfer_resumed(const std::string& url, int fd, std::uint64_t from,
                          const std::string& name, const fs::path& part,
                          const DownloadProgress& progress, const DownloadLimits& limits) {
    Transfer t = transfer(url, fd, from, name, progress, limits);
    // Other failures, such as a cut body or an abort, return as they are and leave the .part for a
    // later resume. The second request starts at 0 and sends no range, so it cannot end up here
    // again: there is one retry at most.
    if (!t.range_unusable) return t;
    log_problem("el servidor no puede continuar " + part.string() +
                "; descarga desde el principio");
    if (!start_over(fd)) {
        t.status = failed_status("escribir archivo: " + system_error());
        return t;
    }
    return transfer(url, fd, 0, name, progress, limits);
}

// Checks the finished .part and moves it into place, keeping the file it
// replaces as .bad. A .part that fails the checks is deleted.
PathResult finish(const std::string& name, sys::Fd part_fd, const fs::path& part,
                  const fs::path& path) {
    std::error_code error;
    // For a .part whose contents are wrong. Failures of the system and a hash that could not be
    // completed return without it, so that a good .part survives them.
    const auto discard = [&](std::string text) {
        part_fd.reset();
        fs::remove(part, error);
        return PathResult::failure(std::move(text));
    };
    // Size and magic come first because they are cheap; hashing reads the whole file.
    if (!validate_model_file(part, name)) {
        return discard(
            "modelo descargado no pasa validación (tamaño/magic) — fichero descartado, reintenta");
    }
    const auto want = expected_sha1(name);
    const auto got = sha1_of(part_fd.get(), name);
    if (!got) return PathResult::failure(got.error());
    // A model without a known hash is refused as well, with "?" as the expected value. A converted
    // model passes through here too, so the converter's output has to match the expected hash byte
    // for byte.
    if (!want || *got != *want) {
        return discard("el modelo " + name + " descargado no coincide con su SHA-1 (esperado " +
                       want.value_or("?") + ", recibido " + *got +
                       ") — fichero descartado, reintenta");
    }
    // Has to come before the rename: otherwise a power cut could leave the final name on a file
    // whose contents never reached the disk.
    if (::fsync(part_fd.get()) != 0)
        return PathResult::failure("escribir archivo: " + system_error());
    // symlink_status does not follow links, so a dangling link at the final name is set aside too.
    // The rename replaces an earlier .bad, so one old file is kept at most.
    if (fs::exists(fs::symlink_status(path, error))) {
        const fs::path bad = fs::path(path) += ".bad";
        if (::rename(path.c_str(), bad.c_str()) != 0)
            return PathResult::failure("renombrar " + path.string() + ": " + system_error());
        log_problem("el fichero que había se conserva en " + bad.string());
    }
    if (::rename(part.c_str(), path.c_str()) != 0)
        return PathResult::failure("renombrar " + part.string() + ": " + system_error());
    // The descriptor still refers to the same file after the rename, so the stamp belongs to the
    // very file that was hashed. Without a stamp the model is still in place; just the record of
    // its check is missing.
    if (const auto stamp = verify::stamp_of(part_fd.get()))
        verify::write_check(path, {*stamp, *got});
    sync_directory(path.parent_path());
    return path;
}

// Meant for a file that is present but not verified: the caller has already dealt with verified
// and absent, so whatever is not invalid is reported as a hash mismatch.
std::string verdict_text(verify::Verdict verdict) {
    return verdict == verify::Verdict::invalid ? "tamaño o marca inesperados"
                                               : "su SHA-1 no es el del catálogo";
}

// Files used as they are after a failed download, with the moment the
// download may be tried again.
struct KeptAsIs {
    // The stamp ties the permission to the file as it was when accepted; the deadline uses the
    // steady clock, which changes of the system time do not move.
    verify::Stamp stamp;
    std::chrono::steady_clock::time_point retry_at;
};
std::mutex kept_mutex;
std::map<std::string, KeptAsIs> kept_as_is;

}  // namespace

// True while the retry time has not come and the file still has the stamp it was accepted with.
// Otherwise the entry is dropped, so the next ensure_model() goes for the download again. A file
// that gives no stamp counts as changed.
bool verify::is_used_as_is(const std::string& name, const fs::path& path) {
    std::lock_guard lock(kept_mutex);
    const auto found = kept_as_is.find(name);
    if (found == kept_as_is.end()) return false;
    if (std::chrono::steady_clock::now() < found->second.retry_at &&
        verify::stamp_of(path) == found->second.stamp)
        return true;
    kept_as_is.erase(found);
    return false;
}

namespace {

// After a failed download: the file present is used as it is when the model
// reader accepts it (whisper.cpp then loads it safely), so the user still
// dictates; the download is tried again after limits.retry_after.
PathResult keep_or_fail(const std::string& name, const fs::path& path, const std::string& why,
                        const DownloadLimits& limits) {
    std::error_code error;
    // An abort is reported as such and never turned into the use of the old file.
    if (aborting || !limits.use_as_is || !fs::exists(path, error)) return PathResult::failure(why);
    const Status usable = check_model_file(path, engine_of(name).value_or(Engine::whisper));
    if (!usable) {
        return PathResult::failure(why + "; el fichero " + path.string() +
                                   " se conserva, pero no sirve: " + usable.error());
    }
    log_problem("el modelo " + name + " no se pudo descargar de nuevo (" + why + "); se usa " +
                path.string() + " tal como está");
    // Without a stamp the file is used this once but not remembered, so the next call tries the
    // download again.
    if (const auto stamp = verify::stamp_of(path)) {
        std::lock_guard lock(kept_mutex);
        kept_as_is[name] = {*stamp, std::chrono::steady_clock::now() + limits.retry_after};
    }
    return path;
}

// Fetches one source file into `file`: resumed from its .part, held to its
// size and SHA-1; a file already there with that hash is kept. `done` bytes
// of the sources came before it, of `total`.
Status fetch_source(const std::string& name, const Source& source, const SourceFile& want,
                    const fs::path& file, std::uint64_t done, std::uint64_t total,
                    const DownloadProgress& progress, const DownloadLimits& limits) {
    std::error_code error;
    const auto hash_of = [&](const fs::path& at) -> Result<std::string> {
        const sys::Fd fd(::open(at.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) return Result<std::string>::failure("leer " + at.string() + ": " + system_error());
        return sha1_of(fd.get(), name);
    };
    // The size is compared first to avoid hashing a file that cannot match. A missing file sets
    // error and falls through; one of the right size with another hash is replaced by the rename
    // at the end.
    if (fs::file_size(file, error) == want.size && !error) {
        const auto got = hash_of(file);
        if (!got) return failed_status(got.error());
        if (*got == want.sha1) return ok_status();
    }
    const fs::path part = fs::path(file) += ".part";
    sys::Fd fd(::open(part.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) return failed_status("crear archivo " + part.string() + ": " + system_error());
    std::uint64_t from = size_of(fd.get());
    // A .part longer than the file cannot be its beginning, so it starts again. One of exactly the
    // right size skips the request and goes straight to the hash.
    if (from > want.size) {
        if (!start_over(fd.get())) return failed_status("escribir archivo: " + system_error());
        from = 0;
    }
    const std::string url = hub_file_url(source.repository, want.name);
    if (from < want.size) {
        log_info("descargando " + url + " -> " + part.string() +
                 (from > 0 ? " desde el byte " + std::to_string(from) : ""));
        const DownloadProgress report =
            progress ? DownloadProgress([&](std::uint64_t received, std::optional<std::uint64_t>) {
                // Reports the position over all the sources. With files of 100 and 900 bytes, byte
                // 450 of the second is shown as 550 of 1000.
                progress(done + received, total);
            })
                     : DownloadProgress();
        const Transfer t = transfer_resumed(url, fd.get(), from, name, part, report, limits);
        if (!t.status) return t.status;
    }
    // A wrong .part must not stay: at full size it would skip the request on the next call and
    // fail the same hash again.
    const auto discard = [&](std::string why) {
        fd.reset();
        fs::remove(part, error);
        return failed_status(std::move(why));
    };
    if (size_of(fd.get()) != want.size) {
        return discard("el fichero " + want.name + " de " + source.repository + " mide " +
                       std::to_string(size_of(fd.get())) + " bytes y se esperaban " +
                       std::to_string(want.size) + " — descartado, reintenta");
    }
    const auto got = sha1_of(fd.get(), name);
    if (!got) return failed_status(got.error());
    if (*got != want.sha1) {
        return discard("el fichero " + want.name + " de " + source.repository +
                       " no coincide con su SHA-1 (esperado " + want.sha1 + ", recibido " + *got +
                       ") — descartado, reintenta");
    }
    if (::rename(part.c_str(), file.c_str()) != 0)
        return failed_status("renombrar " + part.string() + ": " + system_error());
    return ok_status();
}

// The model's file made from its repository's files: each fetched into
// <models>/<name>.source (resumable, checked), converted into the .part,
// which is then checked and moved into place as a download is; the
// fetched files go once the model is in place.
PathResult convert_locked(const std::string& name, const fs::path& path, const Source& source,
                          const DownloadProgress& progress, const DownloadLimits& limits) {
    const fs::path folder = path.parent_path() / (name + ".source");
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return PathResult::failure("crear dir " + folder.string() + ": " + error.message());
    // The sizes are added up before the first fetch, so the total the user sees stays the same
    // from file to file.
    std::uint64_t total = 0;
    for (const auto& file : source.files) total += file.size;
    std::uint64_t done = 0;
    for (const auto& file : source.files) {
        const Status fetched =
            fetch_source(name, source, file, folder / file.name, done, total, progress, limits);
        // The folder stays after a failure. On the next call the files already fetched pass their
        // hash check and only the rest is requested.
        if (!fetched) return PathResult::failure(fetched.error());
        done += file.size;
    }
    if (progress) progress(total, total);
    if (aborting) return PathResult::failure(cancelled_text(name));

    const fs::path part = fs::path(path) += ".part";
    log_info("convirtiendo " + folder.string() + " -> " + part.string());
    const auto converted = convert::convert_hf_parakeet(folder, part, convert::Precision::f16);
    if (!converted) {
        return PathResult::failure("no se pudo convertir el modelo " + name + " de " +
                                   source.repository + ": " + converted.error());
    }
    // finish() hashes and syncs through a descriptor, so the converter's output is opened again
    // here.
    sys::Fd fd(::open(part.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) return PathResult::failure("abrir " + part.string() + ": " + system_error());
    auto placed = finish(name, std::move(fd), part, path);
    // When finish() fails the sources stay, and the next attempt converts again without fetching
    // them.
    if (placed) fs::remove_all(folder, error);
    return placed;
}

// The download itself, under the model's lock.
PathResult download_locked(const std::string& name, const fs::path& path,
                           const DownloadProgress& progress, const DownloadLimits& limits) {
    // Another process may have finished it while this one waited.
    const auto verdict = verify::check_model(
        name, path, [] { return aborting.load(); }, cancelled_text(name));
    if (!verdict) return PathResult::failure(verdict.error());
    if (*verdict == verify::Verdict::verified) return path;
    std::error_code error;
    if (*verdict != verify::Verdict::absent) {
        log_problem(path.string() + " no es el modelo publicado (" + verdict_text(*verdict) +
                    "); se conserva mientras se descarga de nuevo");
    }

    // With a file mirror in use, a model that would otherwise be converted is downloaded
    // ready-made like the others, through the code below.
    if (const auto source = conversion_source(name); source && !uses_file_mirror())
        return convert_locked(name, path, *source, progress, limits);

    const fs::path part = fs::path(path) += ".part";
    sys::Fd fd(::open(part.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) return PathResult::failure("crear archivo " + part.string() + ": " + system_error());
    const auto range = accepted_size_range(name);
    std::uint64_t from = size_of(fd.get());
    if (from > range->max) {
        if (!start_over(fd.get()))
            return PathResult::failure("escribir archivo: " + system_error());
        from = 0;
    }

    // A .part that is already whole (the last run ended while checking it)
    // needs no request.
    if (from >= range->min && validate_model_file(part, name)) {
        const auto got = sha1_of(fd.get(), name);
        if (!got) return PathResult::failure(got.error());
        // A different hash deletes nothing yet. The request goes on from this size: if the server
        // has no more bytes to give it answers 416, and transfer_resumed() starts from the first
        // byte.
        if (*got == expected_sha1(name)) return finish(name, std::move(fd), part, path);
    }

    const std::string url = model_base_url() + "/ggml-" + name + ".bin";
    log_info("descargando " + url + " -> " + path.string());
    if (from > 0)
        log_info("reanudando " + part.string() + " desde el byte " + std::to_string(from));

    const Transfer t = transfer_resumed(url, fd.get(), from, name, part, progress, limits);
    if (!t.status) {
        // A refused answer leaves nothing new behind; a cut body stays in the
        // .part for the next call to resume.
        if (size_of(fd.get()) == 0) {
            fd.reset();
            fs::remove(part, error);
        }
        return PathResult::failure(t.status.error());
    }
    const std::uint64_t size = size_of(fd.get());
    // Catches a transfer that ended without an error but short of, or past, the announced end. The
    // .part is kept, and the next call goes on from its size.
    if (t.announced_end && size != *t.announced_end) {
        return PathResult::failure("leer stream: se anunciaron " +
                                   std::to_string(*t.announced_end) + " bytes y llegaron " +
                                   std::to_string(size));
    }
    log_info("OK " + std::to_string(size) + " bytes -> " + path.string());
    return finish(name, std::move(fd), part, path);
}

PathResult download_exclusively(const std::string& name, const fs::path& path,
                                const DownloadProgress& progress, const DownloadLimits& limits) {
    // Held until this function returns, so keep_or_fail() also runs under it.
    const auto lock = lock_download(fs::path(path) += ".lock", name);
    if (!lock) return PathResult::failure(lock.error());
    // Turns an exception from the download into a plain failure, so that ensure_model() still gets
    // to remove the flight and hand the waiting callers a result.
    try {
        auto result = download_locked(name, path, progress, limits);
        if (!result) return keep_or_fail(name, path, result.error(), limits);
        return result;
    } catch (const std::exception& e) {
        return PathResult::failure(std::string("error descargando modelo: ") + e.what());
    }
}

}  // namespace

// Returns at once for a verified file or one kept as it is. Otherwise the first caller for a name
// runs the download and later ones wait for its result; their own progress and limits are not
// used.
Result<fs::path> ensure_model(const std::string& name, const DownloadProgress& progress,
                              const DownloadLimits& limits) {
    auto found = model_path(name);
    if (!found) return found;
    const fs::path path = *found;
    const auto verdict = verify::check_model(
        name, path, [] { return aborting.load(); }, cancelled_text(name));
    if (!verdict) return PathResult::failure(verdict.error());
    if (*verdict == verify::Verdict::verified) return path;
    if (aborting) return PathResult::failure(cancelled_text(name));
    if (limits.use_as_is && verify::is_used_as_is(name, path)) return path;

    std::shared_ptr<Flight> flight;
    bool first = false;
    {
        std::lock_guard lock(flights_mutex);
        // operator[] creates an empty pointer for a new name, and that is how the first caller
        // recognises itself. Looking and inserting happen under one lock, so two threads cannot
        // both be first.
        auto& slot = flights[name];
        if (!slot) {
            slot = std::make_shared<Flight>();
            first = true;
        }
        flight = slot;
    }
    if (!first) return wait_for(*flight, name);

    PathResult result = download_exclusively(name, path, progress, limits);
    {
        // The entry goes before the result is published. The other way round, a waiter that woke
        // up and called again at once could join the finished flight and get its old result.
        std::lock_guard lock(flights_mutex);
        flights.erase(name);
    }
    {
        std::lock_guard lock(flight->mutex);
        flight->result = result;
    }
    flight->done.notify_all();
    return result;
}

// Knows this process alone; true also while the first caller is still waiting for another process
// to release the lock.
bool is_downloading(const std::string& name) {
    std::lock_guard lock(flights_mutex);
    return flights.count(name) > 0;
}

Status delete_model(const std::string& name) {
    const auto found = model_path(name);
    if (!found) return failed_status(found.error());
    const fs::path& path = *found;
    const std::string busy =
        "el modelo " + name + " se está descargando: se podrá borrar cuando acabe";
    // No download of this model starts while its files go: here one would
    // first take flights_mutex, elsewhere the lock.
    std::lock_guard flights_lock(flights_mutex);
    if (flights.count(name) > 0) return failed_status(busy);
    const fs::path lock_path = fs::path(path) += ".lock";
    std::error_code error;
    sys::Fd lock;
    if (fs::exists(lock_path, error)) {
        lock = sys::Fd(::open(lock_path.c_str(), O_RDWR | O_CLOEXEC));
        // Tries once and refuses instead of waiting, since flights_mutex is held here and waiting
        // would block ensure_model() for every other model that needs a download.
        if (lock && ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return failed_status(busy);
    }
    std::string problems;
    // Collects the problems and goes on, so one file that cannot be removed does not keep the
    // others. A file that is not there is no problem.
    const auto remove = [&](const fs::path& file, bool folder) {
        std::error_code failed;
        if (folder) {
            fs::remove_all(file, failed);
        } else {
            fs::remove(file, failed);
        }
        if (failed && failed != std::errc::no_such_file_or_directory) {
            if (!problems.empty()) problems += "; ";
            problems += file.string() + ": " + failed.message();
        }
    };
    // The model's own files only: ggml-tiny.bin's never match ggml-tiny.en.bin's.
    remove(path, false);
    for (const char* side : {".sha1", ".bad", ".part"}) remove(fs::path(path) += side, false);
    remove(path.parent_path() / (name + ".source"), true);
    // Last of the files and still under its lock, so the lock is not given up before the model's
    // other files are gone.
    if (lock) remove(lock_path, false);
    {
        std::lock_guard kept(kept_mutex);
        // Forgets the permission to use the old file as it was, since that file has been deleted.
        kept_as_is.erase(name);
    }
    if (!problems.empty())
        return failed_status("no se pudo borrar el modelo " + name + ": " + problems);
    log_info("modelo " + name + " borrado (" + path.string() + ")");
    return ok_status();
}

// Just stores the flag and does not wait: the downloads end by themselves at their next look at
// it.
void abort_downloads() {
    aborting = true;
}

}  // namespace quedra::model_manager
