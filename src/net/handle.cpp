/*
 * Ties each curl easy handle to one owner: a move empties the source, so the handle is cleaned up
 * once.
 */
#include "net/handle.hpp"

#include <mutex>
#include <utility>

namespace quedra::net {

void init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Handle::Handle() {
    init_once();
    curl_ = curl_easy_init();
}

Handle::Handle(Handle&& other) noexcept : curl_(std::exchange(other.curl_, nullptr)) {}

Handle& Handle::operator=(Handle&& other) noexcept {
    // Without this test, moving onto itself would free the handle and then keep the dangling
    // pointer.
    if (this != &other) {
        if (curl_) curl_easy_cleanup(curl_);
        curl_ = std::exchange(other.curl_, nullptr);
    }
    return *this;
}

Handle::~Handle() {
    if (curl_) curl_easy_cleanup(curl_);
}

}  // namespace quedra::net
