#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quedra::test {

// A small HTTP/1.1 server on 127.0.0.1 for the updater tests: one answer per
// path, one request per connection, served on its own thread until the
// object goes away.
class UpdateServer {
  public:
    struct Reply {
        int status = 200;
        std::string body;
        std::string content_type = "application/octet-stream";
        // When set, the body is cut after this many bytes and the connection
        // closed, while Content-Length still announces the whole body.
        long cut_after = -1;
    };

    UpdateServer();
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    std::string base_url() const;  // "http://127.0.0.1:PORT"
    void set(const std::string& path, Reply reply);
    std::vector<std::string> requested_paths() const;

    // A port on 127.0.0.1 where nothing listens.
    static int refused_port();

  private:
    void serve();
    void answer(int client);

    int listener_ = -1;
    int port_ = 0;
    int stop_pipe_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    std::vector<std::string> requested_;
    std::thread thread_;
};

}  // namespace quedra::test
