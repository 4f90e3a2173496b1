/*
 * Answers HTTP requests with prepared replies from a single worker thread, which waits on the
 * listening socket and on a pipe at once. The constructor has the socket listening before the
 * thread starts, and the destructor wakes the thread through the pipe and joins it. The reply
 * table and the request log are shared between the worker and the test's thread, so both are used
 * under mutex_.
 */
#include "app/update_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace quedra::test {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

int bound_socket(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Port 0 lets the kernel pick a free port; getsockname then reads back which one it was.
    auto addr = loopback(0);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    port = ntohs(addr.sin_port);
    return fd;
}

void send_all(int fd, const char* data, size_t len) {
    while (len > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error return; otherwise SIGPIPE could end the whole test process.
        ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
        if (n <= 0) return;  // the client went away
        data += n;
        len -= static_cast<size_t>(n);
    }
}

const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

}  // namespace

UpdateServer::UpdateServer() {
    listener_ = bound_socket(port_);
    if (::listen(listener_, 16) != 0 || ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
        ::close(listener_);
        throw std::runtime_error("listen failed");
    }
    // Started last, because serve() uses the listener and the pipe at once.
    thread_ = std::thread([this] { serve(); });
}

UpdateServer::~UpdateServer() {
    ::write(stop_pipe_[1], "x", 1);
    // Joining comes before the closes, so the worker never polls a descriptor that is already
    // closed.
    thread_.join();
    ::close(listener_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
}

std::string UpdateServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void UpdateServer::set(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
}

std::vector<std::string> UpdateServer::requested_paths() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

int UpdateServer::refused_port() {
    int port = 0;
    int fd = bound_socket(port);  // bound but never listening: connections are refused
    ::close(fd);
    return port;
}

void UpdateServer::serve() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // The stop pipe is checked first, so a connection still waiting at shutdown is not
        // answered.
        if (fds[1].revents) return;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        answer(client);
        ::close(client);
    }
}

void UpdateServer::answer(int client) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) return;
        request.append(buf, static_cast<size_t>(n));
    }
    // "GET /path HTTP/1.1"
    auto first = request.find(' ');
    auto second = request.find(' ', first + 1);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so this takes two characters from 4: "/a".
    // A query string stays part of the path.
    std::string path = request.substr(first + 1, second - first - 1);

    Reply reply;
    {
        std::lock_guard lock(mutex_);
        // Logged before the lookup, so paths answered with 404 are listed too.
        requested_.push_back(path);
        auto it = replies_.find(path);
        if (it == replies_.end())
            reply = Reply{404, "not found", "text/plain"};
        else
            reply = it->second;
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) +
                       "\r\nConnection: close\r\n";
    if (reply.status != 204) {
        head += "Content-Type: " + reply.content_type +
                "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n";
    }
    head += "\r\n";
    send_all(client, head.data(), head.size());
    if (reply.status == 204) return;
    // With a 10-byte body and cut_after 4, the header announces 10 bytes but 4 are sent before
    // serve() closes the connection. 0 sends no body, a negative value sends it all, and a cut
    // beyond the end is capped.
    size_t len = reply.cut_after >= 0 ? static_cast<size_t>(reply.cut_after) : reply.body.size();
    send_all(client, reply.body.data(), std::min(len, reply.body.size()));
}

}  // namespace quedra::test
