#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "sys/result.hpp"

namespace quedra::app {

// One command's outcome: a JSON value on success, an error text otherwise.
struct Answer {
    bool ok = true;
    nlohmann::json value;  // the success value, or the error text as a string

    static Answer null() { return {true, nullptr}; }
    static Answer of(nlohmann::json v) { return {true, std::move(v)}; }
    static Answer error(std::string text) { return {false, std::move(text)}; }
    const std::string error_text() const { return ok ? std::string() : value.get<std::string>(); }
};

// Turns a module's result into an answer: its value, or its error text.
template <typename T>
Answer answer_from(const Result<T>& r) {
    if (!r) return Answer::error(r.error());
    if constexpr (std::is_same_v<T, Unit>) {
        return Answer::null();
    } else {
        return Answer::of(*r);
    }
}

}  // namespace quedra::app
