#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quedra::app {

// Decodes one call's arguments with the same rules for every command. Decode
// the keys in the command's table order: the first failure is kept and later
// ones are ignored, so the first key that fails decides the error text.
//
//   text            a string; absent -> missing key; null or other -> invalid type
//   optional text   a string; absent or null -> not given
//   optional flag   true/false; absent or null -> not given
//   count           whole number 0..4294967295; absent -> missing key
//   optional count  as count, but absent or null -> not given
// Numbers below 0 or above 4294967295 are invalid values; a number written
// with a decimal point or an exponent, a string or anything else is an
// invalid type.
class Args {
  public:
    Args(const nlohmann::json& args, std::string command);

    std::string text(const char* key);
    std::optional<std::string> optional_text(const char* key);
    std::optional<bool> optional_flag(const char* key);
    std::uint32_t count(const char* key);
    std::optional<std::uint32_t> optional_count(const char* key);

    bool failed() const { return error_.has_value(); }
    const std::string& error() const { return *error_; }

  private:
    const nlohmann::json* find(const char* key) const;
    void fail(const char* key, const std::string& reason);
    std::optional<std::uint32_t> decode_count(const char* key, const nlohmann::json& v);

    const nlohmann::json& args_;
    std::string command_;
    std::optional<std::string> error_;
};

// "invalid type: string \"yes\", expected a boolean"-style description of a
// JSON value, as used in the reasons.
std::string describe_json(const nlohmann::json& v);

}  // namespace quedra::app
