#pragma once

#include <filesystem>
#include <string>

#include "sys/fd.hpp"
#include "sys/result.hpp"
#include "updater/options.hpp"

namespace quedra::updater {

// The updater's HTTP side over the HTTP module: http and https only, redirects
// followed, the time-outs of Options.

struct TextReply {
    long status = 0;
    std::string body;
};

// A GET whose answer is small (the update check). Fails only when no HTTP
// answer came; any status is returned to the caller.
Result<TextReply> fetch_text(const std::string& url, const Options& options);

// Streams url into fd. Emits update_download_started {"total": bytes or null}
// once the server has answered with success, update_download_progress
// {"downloaded", "total"} while bytes arrive (at most every 100 ms, and once at
// the end) and update_download_finished when the whole body is written.
// A non-2xx answer, a cut-off body or a write error fail.
Status download_to(const std::string& url, int fd, const Options& options);

// A new file next to the one it will replace, so the final rename stays on
// one file system and is atomic. Removed on destruction unless committed.
class PendingFile {
  public:
    PendingFile(std::filesystem::path target, std::filesystem::path path, sys::Fd fd)
        : target_(std::move(target)), path_(std::move(path)), fd_(std::move(fd)) {}
    PendingFile(PendingFile&& other) noexcept;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    PendingFile& operator=(PendingFile&&) = delete;
    ~PendingFile();

    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return path_; }
    // Flushes the file, gives it the target's permissions and renames it over
    // the target.
    Status commit();

  private:
    std::filesystem::path target_;
    std::filesystem::path path_;
    sys::Fd fd_;
    bool committed_ = false;
};

// Checks that target can be replaced (it exists and both it and its folder
// are writable) and creates the pending file beside it.
Result<PendingFile> prepare_install(const std::filesystem::path& target);

}  // namespace quedra::updater
