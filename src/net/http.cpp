/*
 * Runs one blocking GET per call on a fresh curl handle and returns the outcome as a value. The
 * callbacks share a Transfer on the caller's stack: one records the newest response head, one
 * stores the body in a string or a descriptor, and one may cancel. A callback that stops the
 * transfer first leaves its reason in failure, which is read before curl's result code, so the
 * specific text wins over curl's general one. For downloads, accept is settled before the first
 * write, or after the transfer when the body is empty.
 */
#include "net/http.hpp"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "net/handle.hpp"

namespace quedra::net {

namespace {

using Clock = std::chrono::steady_clock;

// One receive buffer; the download's whole memory.
constexpr long buffer_size = 65536;
constexpr auto progress_interval = std::chrono::milliseconds(100);

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// What the callbacks of one transfer share.
struct Transfer {
    CURL* curl = nullptr;
    long head_status = 0;                           // of the last status line seen
    std::string head_reason;                        // its reason phrase
    std::optional<std::uint64_t> head_range_start;  // its Content-Range's first byte
    std::string failure;                            // our own reason to stop, if any
    // fetch
    std::string* body = nullptr;
    std::size_t max_bytes = 0;
    // download_to_fd
    const Sink* sink = nullptr;
    bool accepted = false;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> reported;  // the byte count last reported
    Clock::time_point last_report{};

    Response response() const {
        Response r;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
        // The parsed reason and range are used only if they belong to the status curl reports;
        // otherwise they stay empty instead of describing another answer.
        if (head_status == r.status) {
            r.reason = head_reason;
            r.range_start = head_range_start;
        }
        // A negative length means unknown and leaves the field empty, while 0 is a real announced
        // length.
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length >= 0) r.content_length = static_cast<std::uint64_t>(length);
        return r;
    }

    bool accept() {
        // Each piece of the body comes through here, but once accepted the caller is not asked
        // again.
        if (accepted) return true;
        if (sink->accept) {
            const Status verdict = sink->accept(response());
            if (!verdict) {
                failure = verdict.error();
                return false;
            }
        }
        accepted = true;
        return true;
    }

    void report(bool last) {
        if (!sink->progress) return;
        // Skips the closing report if this count was already sent. An empty body still gets one,
        // because reported starts without a value and so differs from 0.
        if (last && reported == received) return;
        const auto total = response().content_length;
        const bool complete = total && received >= *total;
        const auto now = Clock::now();
        // The first piece reports at once. With pieces at 0, 40 and 100 ms, the one at 40 is held
        // back, unless it completes the announced length.
        if (!last && !complete && reported && now - last_report < progress_interval) return;
        last_report = now;
        reported = received;
        sink->progress(received, total);
    }
};

// Keeps the status line of each response head; after redirects the last one
// is the final answer's.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    constexpr std::string_view range_field = "content-range: bytes ";
    if (line.size() > range_field.size() &&
        strncasecmp(line.data(), range_field.data(), range_field.size()) == 0) {
        const std::string rest(line.substr(range_field.size()));
        char* end = nullptr;
        const unsigned long long first = std::strtoull(rest.c_str(), &end, 10);
        if (end != rest.c_str() && *end == '-') t->head_range_start = first;
        return size * count;
    }
    // Returning the full count tells curl to go on; a smaller number would abort the transfer.
    if (!line.starts_with("HTTP/")) return size * count;
    // A status line opens a new head, so a range start from an earlier answer must not carry over.
    t->head_range_start.reset();
    const auto first_space = line.find(' ');
    if (first_space == std::string_view::npos) return size * count;
    std::string_view rest = line.substr(first_space + 1);
    // From "HTTP/1.1 206 Partial Content" this takes 206, and the trimmed remainder becomes the
    // reason. "HTTP/2 200" leaves the reason empty.
    t->head_status = std::strtol(std::string(rest.substr(0, 3)).c_str(), nullptr, 10);
    std::string_view reason = rest.size() > 3 ? rest.substr(3) : std::string_view{};
    while (!reason.empty() && reason.front() == ' ') reason.remove_prefix(1);
    while (!reason.empty() &&
           (reason.back() == '\r' || reason.back() == '\n' || reason.back() == ' '))
        reason.remove_suffix(1);
    t->head_reason = std::string(reason);
    return size * count;
}

size_t collect_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // Checked before appending, so the stored body never exceeds the limit; a body of exactly
    // max_bytes passes.
    if (t->body->size() + bytes > t->max_bytes) {
        t->failure = "la respuesta pasa de " + std::to_string(t->max_bytes) + " bytes";
        return CURL_WRITEFUNC_ERROR;
    }
    t->body->append(data, bytes);
    return bytes;
}

size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (!t->accept()) return CURL_WRITEFUNC_ERROR;
    // One write may take only part of the data, so the loop continues from done, and an
    // interrupted call is repeated.
    for (size_t done = 0; done < bytes;) {
        const ssize_t n = ::write(t->sink->fd, data + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in for it. Bytes already written
            // from this piece stay in the descriptor but are not added to received.
            t->failure = t->sink->texts.write + std::strerror(n < 0 ? errno : EIO);
            return CURL_WRITEFUNC_ERROR;
        }
        done += static_cast<size_t>(n);
    }
    t->received += bytes;
    t->report(false);
    return bytes;
}

// Sets up the options every request shares. errors must outlive the transfer.
void set_common(CURL* c, const Request& r, const curl_slist* headers, Transfer& t, char* errors) {
    // describe takes an empty buffer to mean that curl gave no detail, so it must not start with
    // stray bytes.
    errors[0] = '\0';
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errors);
    curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, r.limits.max_redirects);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, r.limits.connect_timeout_s);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, r.limits.total_timeout_s);
    // The two options work together: the transfer fails after staying below 1 byte per second for
    // stall_timeout_s seconds.
    if (r.limits.stall_timeout_s > 0) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, r.limits.stall_timeout_s);
    }
    // Keeps curl from using signals for its time-outs, which would disturb a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (!r.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, r.user_agent.c_str());
    // Curl keeps the pointer without copying the list, so the caller must hold the list until the
    // transfer ends.
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    if (r.fail_on_http_error) curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    if (r.resume_from > 0)
        curl_easy_setopt(c, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(r.resume_from));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
}

Slist header_list(const Request& r) {
    Slist list;
    for (const auto& header : r.headers) {
        curl_slist* longer = curl_slist_append(list.get(), header.c_str());
        if (!longer) break;
        // From the second header on, append returns the same head pointer that list already owns.
        // Calling reset without releasing first would free the list just extended.
        list.release();
        list.reset(longer);
    }
    return list;
}

int check_cancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // Registered only when the sink has a cancelled function, so this never calls an empty one. A
    // non-zero return makes curl abort.
    if (!t->sink->cancelled()) return 0;
    t->failure = t->sink->cancelled_text;
    return 1;
}

std::string describe(CURLcode code, const char* errors) {
    // Curl's message for this transfer is preferred; the general text for the code is the
    // fallback.
    return errors[0] ? std::string(errors) : std::string(curl_easy_strerror(code));
}

}  // namespace

Result<TextReply> fetch(const Request& request, std::size_t max_bytes) {
    using R = Result<TextReply>;
    Handle curl;
    if (!curl) return R::failure("curl_easy_init failed");
    TextReply reply;
    Transfer t;
    t.curl = curl.get();
    t.body = &reply.body;
    t.max_bytes = max_bytes;
    const Slist headers = header_list(request);
    char errors[CURL_ERROR_SIZE];
    set_common(curl.get(), request, headers.get(), t, errors);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &t);
    const CURLcode code = curl_easy_perform(curl.get());
    if (!t.failure.empty()) return R::failure(t.failure);
    if (code != CURLE_OK) return R::failure(describe(code, errors));
    reply.response = t.response();
    return reply;
}

Result<Response> download_to_fd(const Request& request, const Sink& sink) {
    using R = Result<Response>;
    Handle curl;
    if (!curl) return R::failure(sink.texts.no_answer + "curl_easy_init failed");
    Transfer t;
    t.curl = curl.get();
    t.sink = &sink;
    const Slist headers = header_list(request);
    char errors[CURL_ERROR_SIZE];
    set_common(curl.get(), request, headers.get(), t, errors);
    curl_easy_setopt(curl.get(), CURLOPT_BUFFERSIZE, buffer_size);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &t);
    if (sink.cancelled) {
        curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, check_cancelled);
        curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &t);
        // Curl leaves the progress callback uncalled by default; without this line cancelled would
        // never be asked.
        curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
    }
    const CURLcode code = curl_easy_perform(curl.get());
    if (!t.failure.empty()) return R::failure(t.failure);
    if (code != CURLE_OK) {
        // accepted marks whether the body had begun: a refused connection gets the no_answer
        // prefix, a connection lost halfway gets cut_body.
        const auto& prefix = t.accepted ? sink.texts.cut_body : sink.texts.no_answer;
        return R::failure(prefix + describe(code, errors));
    }
    // An empty body never reached the write callback.
    if (!t.accept()) return R::failure(t.failure);
    // Matters mainly when no length was announced, since a completed known length has already been
    // reported from write_body.
    t.report(true);
    return t.response();
}

}  // namespace quedra::net
