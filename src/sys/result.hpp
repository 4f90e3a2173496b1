#pragma once

#include <string>
#include <utility>
#include <variant>

namespace quedra {

// A value or an error text. Functions that can fail return this instead of
// throwing; the text is what the user or the page sees.
template <typename T>
class Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    static Result failure(std::string text) { return Result(Error{std::move(text)}); }

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const std::string& error() const { return std::get<1>(v_).text; }

  private:
    struct Error {
        std::string text;
    };
    explicit Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}
    std::variant<T, Error> v_;
};

// Success without a value.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() {
    return Status(Unit{});
}
inline Status failed_status(std::string text) {
    return Status::failure(std::move(text));
}

}  // namespace quedra
