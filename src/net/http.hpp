#pragma once

// HTTP requests over libcurl: http and https only (also after redirects, so a
// server can never send us to file:// or another scheme), redirects followed,
// time-outs as parameters. Errors are values; nothing throws.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sys/result.hpp"

namespace quedra::net {

// Time and redirect limits of one request. A zero time-out means none.
struct Limits {
    long connect_timeout_s = 30;
    long total_timeout_s = 0;
    long stall_timeout_s = 0;  // fails when no byte arrives for this long
    long max_redirects = 10;
};

struct Request {
    std::string url;
    Limits limits;
    std::vector<std::string> headers;  // "Name: value"
    std::string user_agent;            // empty: none sent
    // A final answer of 400 or more fails with curl's own text ("The
    // requested URL returned error: 404") instead of being returned.
    bool fail_on_http_error = false;
    // Asks for the body from this byte on (a Range request). The answer is
    // 206 with the rest; a server that answers 200 with the whole body makes
    // the transfer fail ("HTTP server doesn't seem to support byte ranges").
    // The bytes received and the announced length then count the rest only.
    std::uint64_t resume_from = 0;
};

// The head of the final answer (after redirects).
struct Response {
    long status = 0;
    std::string reason;                           // its reason phrase; empty for HTTP/2
    std::optional<std::uint64_t> content_length;  // of this answer's body, when announced
    std::optional<std::uint64_t> range_start;     // first byte of a 206's Content-Range
};

struct TextReply {
    Response response;
    std::string body;
};

// A GET whose answer is small. Any status is returned; fails when no whole
// answer came or when the body passes max_bytes. The error text is curl's
// description (or the size refusal); callers say what was asked.
Result<TextReply> fetch(const Request& request, std::size_t max_bytes);

// Bytes written so far and the answer's announced length, when known.
using Progress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// How a failed download reads: each prefix goes before the detail (curl's
// description, or the system's text for a failed write).
struct FailureTexts {
    std::string no_answer;  // no body byte had been accepted
    std::string cut_body;   // the body had started and then failed
    std::string write;      // writing into the file descriptor failed
};

struct Sink {
    int fd = -1;
    // Called once, on the transfer's thread, when the final answer's head is
    // known and before its first body byte is written (for an empty body: at
    // the end). A failure stops the transfer; its text is the download's
    // error, word for word, and nothing is written.
    std::function<Status(const Response&)> accept;
    // Called on the transfer's thread at most every 100 ms, plus once with
    // the last byte: when the announced length is complete, or else at the
    // end of a successful transfer.
    Progress progress;
    // Asked about once a second (more often while bytes arrive, also while
    // connecting or stalled); true stops the transfer with cancelled_text
    // as its whole error.
    std::function<bool()> cancelled;
    std::string cancelled_text;
    FailureTexts texts;
};

// Streams the answer's body into sink.fd through one 64 KiB buffer, so
// memory stays flat whatever the body's size. Returns the final answer's head
// when the whole body was written; a cut or stalled body, a time-out, a
// refused scheme and a failed write are errors.
Result<Response> download_to_fd(const Request& request, const Sink& sink);

}  // namespace quedra::net
