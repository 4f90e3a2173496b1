// The HTTP module against the local test server: size caps, scheme refusals,
// throttled progress, failures by stage, and range starts.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/http_server.hpp"
#include "net/http.hpp"
#include "support/test_env.hpp"
#include "sys/fd.hpp"

namespace fs = std::filesystem;
using namespace quedra;
using fixtures::HttpServer;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

namespace {

// GoogleTest builds a new fixture for each test, so no routes, recorded requests or files carry
// over. The order of the members matters: both paths are built from dir_, and server_ comes last
// so that it is destroyed before the folder it serves from.
class Http : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fixed seed gives the same 307200 bytes in every run. Because they do not repeat in a
        // simple pattern, a lost, doubled or shifted piece shows up when the file is compared.
        std::mt19937 gen(11);
        content_.resize(300 * 1024);
        for (auto& c : content_) c = static_cast<char>(gen() & 0xff);
        testenv::write_file(served_, content_);
    }

    // Sets only the connect limit; the other limits keep their defaults. Tests that need an
    // address outside the server pass "" and then replace the url.
    net::Request request(const std::string& path) {
        net::Request r;
        r.url = server_.url(path);
        r.limits.connect_timeout_s = 10;
        return r;
    }
    // O_TRUNC empties the file on each call, so a row in a loop never sees bytes from the row
    // before.
    sys::Fd open_out() {
        return sys::Fd(::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    }
    // The sink holds just the descriptor's number. The Fd it came from stays the owner and must
    // outlive the download. The three prefixes differ so that an error's first word tells at which
    // stage the download failed.
    net::Sink sink_with_texts(int fd) {
        net::Sink sink;
        sink.fd = fd;
        sink.texts = {.no_answer = "no answer: ", .cut_body = "cut: ", .write = "write: "};
        return sink;
    }

    testenv::TempDir dir_;
    const fs::path served_ = dir_ / "served.bin";
    const fs::path out_ = dir_ / "out.bin";
    std::string content_;
    HttpServer server_;
};

}  // namespace

TEST_F(Http, FetchReturnsAnyStatusAndItsBodyWithinTheCap) {
    server_.route("/ok", HttpServer::status(200, "OK", "hola", "text/plain"));
    server_.route("/missing", HttpServer::status(404, "Not Found", "nope"));
    server_.route("/moved", HttpServer::redirect(server_.url("/ok")));
    struct Row {
        const char* name;
        const char* path;
        std::size_t cap;
        long status;
        const char* body;  // nullptr: the fetch fails
        const char* error;
    };
    // "hola" has four bytes: a cap of 4 lets it through and a cap of 3 fails the whole fetch
    // instead of returning a shortened body.
    const Row rows[] = {
        {"200", "/ok", 100, 200, "hola", ""},
        {"404 is an answer, not a failure", "/missing", 100, 404, "nope", ""},
        {"redirect followed", "/moved", 100, 200, "hola", ""},
        {"body exactly at the cap", "/ok", 4, 200, "hola", ""},
        {"body over the cap", "/ok", 3, 0, nullptr, "la respuesta pasa de 3 bytes"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto r = request(row.path);
        r.headers = {"Accept: application/json"};
        r.user_agent = "Quedra/9.9";
        const auto got = net::fetch(r, row.cap);
        // In a row that must fail, the status in the table is not looked at; only the error text
        // counts.
        if (!row.body) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), row.error);
            continue;
        }
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->response.status, row.status);
        EXPECT_EQ(got->body, row.body);
    }
    const auto heads = server_.requests();
    ASSERT_FALSE(heads.empty());
    // The first recorded head belongs to the first row. The line break in front ties the match to
    // the start of a header line, so the text cannot match in the middle of another header's
    // value.
    EXPECT_THAT(heads.front(), HasSubstr("\r\nAccept: application/json"));
    EXPECT_THAT(heads.front(), HasSubstr("\r\nUser-Agent: Quedra/9.9"));
}

TEST_F(Http, OnlyWebAddressesAreFollowed) {
    // A server must not be able to send us to a local file or another scheme.
    server_.route("/to-file", HttpServer::redirect("file://" + served_.string()));
    server_.route("/to-ftp", HttpServer::redirect("ftp://127.0.0.1/x"));
    struct Row {
        const char* name;
        std::string url;
    };
    // The file named here exists and can be read, so a refusal cannot come from a missing file.
    // The first two rows are refused at the address asked for, the last two only once the server's
    // redirect has been received.
    const Row rows[] = {
        {"file:// asked for", "file://" + served_.string()},
        {"ftp:// asked for", "ftp://127.0.0.1/x"},
        {"redirect to file://", server_.url("/to-file")},
        {"redirect to ftp://", server_.url("/to-ftp")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        net::Request r = request("");
        r.url = row.url;
        // The cap of 1048576 bytes is larger than the 307200-byte file, so it cannot be what makes
        // the fetch fail.
        const auto fetched = net::fetch(r, 1 << 20);
        EXPECT_FALSE(fetched);

        sys::Fd out = open_out();
        bool accepted = false;
        net::Sink sink = sink_with_texts(out.get());
        sink.accept = [&](const net::Response&) {
            accepted = true;
            return ok_status();
        };
        const auto downloaded = net::download_to_fd(r, sink);
        ASSERT_FALSE(downloaded);
        EXPECT_THAT(downloaded.error(), StartsWith("no answer: "));
        EXPECT_THAT(downloaded.error(), HasSubstr("not supported"));
        // A refused scheme counts as no answer: the caller is shown no head and the file stays
        // empty.
        EXPECT_FALSE(accepted);
        EXPECT_EQ(fs::file_size(out_), 0u);
    }
}

TEST_F(Http, DownloadWritesTheWholeBodyAfterAcceptingTheHead) {
    server_.route("/file", HttpServer::file(served_));
    server_.route("/moved", HttpServer::redirect(server_.url("/file")));
    sys::Fd out = open_out();
    std::vector<net::Response> heads;
    // Starts at 1 so that the 0 expected below can only have been set by the callback, which
    // measures the file before any body byte is written.
    std::uint64_t size_when_accepted = 1;
    net::Sink sink = sink_with_texts(out.get());
    sink.accept = [&](const net::Response& head) {
        heads.push_back(head);
        size_when_accepted = fs::file_size(out_);
        return ok_status();
    };
    const auto got = net::download_to_fd(request("/moved"), sink);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->reason, "OK");
    EXPECT_EQ(got->content_length, content_.size());
    // The redirect has a head of its own, but accept does not see it. A caller can therefore
    // decide on the first head it gets.
    ASSERT_EQ(heads.size(), 1u) << "accepted once, with the final answer's head";
    EXPECT_EQ(heads[0].status, 200);
    EXPECT_EQ(heads[0].content_length, content_.size());
    EXPECT_EQ(size_when_accepted, 0u);
    EXPECT_EQ(testenv::read_file(out_), content_);
}

TEST_F(Http, FailuresReadByTheirStage) {
    struct Row {
        const char* name;
        HttpServer::Handler handler;
        bool fail_on_http_error;
        std::function<Status(const net::Response&)> accept;
        std::string error_start;
    };
    // Returning a failed status from accept stops the download, and its text becomes the error as
    // it stands, without any of the sink's prefixes.
    const auto refuse_404 = [](const net::Response& head) {
        return head.status == 404
                   ? failed_status("refused " + std::to_string(head.status) + " " + head.reason)
                   : ok_status();
    };
    // The same 404 ends in two ways: with fail_on_http_error set it is reported as no answer, and
    // without it the head reaches accept, which may refuse. The last row has no body, so accept
    // must be called even when no body byte arrives. A null accept lets every head through.
    const Row rows[] = {
        {"body cut short", HttpServer::cut_short(served_, 1000), false, nullptr,
         "cut: transfer closed with "},
        {"HTTP error when asked to fail on it", HttpServer::status(404, "Not Found", "nope"), true,
         nullptr, "no answer: The requested URL returned error: 404"},
        {"the caller's own refusal, word for word", HttpServer::status(404, "Not Found", "nope"),
         false, refuse_404, "refused 404 Not Found"},
        {"refusal of an empty body", HttpServer::status(404, "Not Found"), false, refuse_404,
         "refused 404 Not Found"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server_.route("/x", row.handler);
        sys::Fd out = open_out();
        net::Sink sink = sink_with_texts(out.get());
        sink.accept = row.accept;
        auto r = request("/x");
        r.fail_on_http_error = row.fail_on_http_error;
        const auto got = net::download_to_fd(r, sink);
        ASSERT_FALSE(got);
        EXPECT_THAT(got.error(), StartsWith(row.error_start));
    }

    SCOPED_TRACE("no server");
    sys::Fd out = open_out();
    net::Request r = request("");
    // Nothing accepts connections on this port, so the failure comes before any head.
    r.url = "http://127.0.0.1:" + std::to_string(HttpServer::refused_port()) + "/x";
    const auto got = net::download_to_fd(r, sink_with_texts(out.get()));
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error(), StartsWith("no answer: Failed to connect"));
}

TEST_F(Http, AFailedWriteIsReportedWithTheSystemsText) {
    server_.route("/file", HttpServer::file(served_));
    // On Linux /dev/full opens normally, but every write to it fails with ENOSPC. The failure
    // therefore comes from writing the body and not from opening the file or from the server.
    sys::Fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full);
    const auto got = net::download_to_fd(request("/file"), sink_with_texts(full.get()));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "write: No space left on device");
}

TEST_F(Http, TimeLimits) {
    struct Row {
        const char* name;
        net::Limits limits;
        HttpServer::Handler handler;
        std::string error_start;
        std::chrono::milliseconds at_least;
    };
    // The body's start decides the prefix: the same total limit of one second reads "cut: " after
    // 1000 bytes and "no answer: " after none. The 900 ms floor leaves some slack below that
    // second while still catching a download that gives up at once.
    const Row rows[] = {
        {"stall after the body started",
         {.connect_timeout_s = 10, .stall_timeout_s = 1},
         HttpServer::stall_after(served_, 1000),
         "cut: Operation too slow",
         std::chrono::milliseconds(900)},
        {"total time",
         {.connect_timeout_s = 10, .total_timeout_s = 1},
         HttpServer::stall_after(served_, 1000),
         "cut: Operation timed out after ",
         std::chrono::milliseconds(900)},
        {"total time before any body byte",
         {.connect_timeout_s = 10, .total_timeout_s = 1},
         HttpServer::stall_after(served_, 0),
         "no answer: Operation timed out after ",
         std::chrono::milliseconds(900)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server_.route("/slow", row.handler);
        sys::Fd out = open_out();
        auto r = request("/slow");
        // This replaces all the limits, including the connect limit set by request(), which is why
        // each row states it again.
        r.limits = row.limits;
        const auto started = Clock::now();
        const auto got = net::download_to_fd(r, sink_with_texts(out.get()));
        const auto took = Clock::now() - started;
        ASSERT_FALSE(got);
        EXPECT_THAT(got.error(), StartsWith(row.error_start));
        EXPECT_GE(took, row.at_least);
        // A generous ceiling: it only tells a working limit from a download that hangs, even on a
        // busy machine.
        EXPECT_LT(took, std::chrono::seconds(20));
    }
}

TEST_F(Http, ProgressIsThrottledAndEndsWithTheLastByte) {
    // 64 KiB every 3 ms: about 1.8 s for 37 MB, so the throttle matters.
    constexpr std::uint64_t size = 600 * 65536;
    server_.route("/slow", HttpServer::ggml_zeros(size, std::chrono::microseconds(3000)));
    struct Report {
        Clock::time_point at;
        std::uint64_t received;
        std::optional<std::uint64_t> total;
    };
    std::vector<Report> reports;
    sys::Fd out = open_out();
    net::Sink sink = sink_with_texts(out.get());
    sink.progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
        reports.push_back({Clock::now(), received, total});
    };
    const auto started = Clock::now();
    const auto got = net::download_to_fd(request("/slow"), sink);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    ASSERT_TRUE(got) << got.error();
    // Without two reports the loop below would compare nothing.
    ASSERT_GE(reports.size(), 2u);
    // One report per 100 ms, plus two for the first and the last: a download of 1.8 s may make at
    // most 18 + 2 = 20.
    EXPECT_LE(reports.size(), static_cast<std::size_t>(seconds * 10) + 2);
    for (std::size_t i = 1; i < reports.size(); ++i) {
        // Strictly more each time, so no count is reported twice, not even the final one.
        EXPECT_GT(reports[i].received, reports[i - 1].received);
        EXPECT_EQ(reports[i].total, size);
        // Only the last byte's report may come sooner than 100 ms after the
        // one before. The test times a report a moment after the download
        // read its own clock, and that moment varies by microseconds.
        if (i + 1 < reports.size()) {
            EXPECT_GE(reports[i].at - reports[i - 1].at, std::chrono::milliseconds(99));
        }
    }
    EXPECT_EQ(reports.back().received, size);
}

TEST_F(Http, TheLastByteIsReportedOnceAlsoForAnEmptyBody) {
    const fs::path empty = dir_ / "empty";
    testenv::write_file(empty, "");
    server_.route("/empty", HttpServer::file(empty));
    sys::Fd out = open_out();
    std::vector<std::uint64_t> received;
    net::Sink sink = sink_with_texts(out.get());
    sink.progress = [&](std::uint64_t n, auto) { received.push_back(n); };
    const auto got = net::download_to_fd(request("/empty"), sink);
    ASSERT_TRUE(got) << got.error();
    // No body byte ever arrives to set off a report, yet the caller still gets the closing one,
    // exactly once and with 0. Code that waits for the end can rely on it.
    EXPECT_THAT(received, ::testing::ElementsAre(0u));
}

TEST_F(Http, ARangeStartAsksForTheRest) {
    constexpr std::uint64_t from = 100000;
    server_.route("/ranges", HttpServer::file(served_));
    server_.route("/no-ranges", HttpServer::file(served_, HttpServer::Ranges::ignored));
    {
        sys::Fd out = open_out();
        std::optional<net::Response> accepted;
        net::Sink sink = sink_with_texts(out.get());
        sink.accept = [&](const net::Response& head) {
            accepted = head;
            return ok_status();
        };
        auto r = request("/ranges");
        r.resume_from = from;
        const auto got = net::download_to_fd(r, sink);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->status, 206);
        // The length is that of the part sent, not of the whole file: 307200 - 100000 = 207200
        // bytes.
        EXPECT_EQ(got->content_length, content_.size() - from);
        ASSERT_TRUE(accepted);
        EXPECT_EQ(accepted->status, 206);
        // The download writes from the descriptor's own position, here the start of an empty file,
        // and does not skip ahead to the offset. A caller that resumes a file must have its
        // descriptor at the end of the part it holds.
        EXPECT_EQ(testenv::read_file(out_), content_.substr(from));
        // The open end of the range asks for everything from byte 100000 on. Offsets count from 0,
        // so the first 100000 bytes are the ones left out.
        EXPECT_THAT(server_.requests().back(), HasSubstr("\r\nRange: bytes=100000-"));
    }
    {
        // A server that answers with the whole body cannot resume.
        sys::Fd out = open_out();
        auto r = request("/no-ranges");
        r.resume_from = from;
        const auto got = net::download_to_fd(r, sink_with_texts(out.get()));
        // Taking the whole body here would put the file's beginning where the bytes from 100000 on
        // belong, so the download has to fail.
        ASSERT_FALSE(got);
        EXPECT_THAT(got.error(), HasSubstr("byte ranges"));
    }
}
