#pragma once

#include <curl/curl.h>

namespace quedra::net {

// Initialises libcurl for the whole process, once; safe to call from any
// thread. Every Handle calls it before its first transfer.
void init_once();

// An owned curl easy handle, cleaned up when the owner goes away. get() is
// null when curl could not make one.
class Handle {
  public:
    Handle();
    Handle(Handle&& other) noexcept;
    Handle& operator=(Handle&& other) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle();

    CURL* get() const { return curl_; }
    explicit operator bool() const { return curl_ != nullptr; }

  private:
    CURL* curl_ = nullptr;
};

}  // namespace quedra::net
