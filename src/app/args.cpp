/*
 * Reads a command's JSON arguments key by key and turns the first mismatch into an error text.
 * Each reader looks its key up with find, checks the JSON type, and on a mismatch records the
 * reason through fail and returns an empty, zero or absent value. Such a value can look like a
 * real one, so a caller has to check failed() before using what it read.
 */
#include "app/args.hpp"

namespace quedra::app {

// Keeps a reference to the JSON, which must outlive this object; the command name is held as its
// own string.
Args::Args(const nlohmann::json& args, std::string command)
    : args_(args), command_(std::move(command)) {}

// Arguments that are not an object count as having no keys. A key holding null is still found,
// which lets callers tell null from absent.
const nlohmann::json* Args::find(const char* key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
}

void Args::fail(const char* key, const std::string& reason) {
    if (error_) return;
    error_ = "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason;
}

std::string describe_json(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return "integer `" + v.dump() + "`";
        case nlohmann::json::value_t::number_float:
            return "floating point `" + v.dump() + "`";
        case nlohmann::json::value_t::string:
            // dump adds the quotes and escapes, so a line break in the value shows as \n.
            return "string " + v.dump();
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        default:
            return "unknown value";
    }
}

// A null here is an invalid type, unlike in optional_text.
std::string Args::text(const char* key) {
    const auto* v = find(key);
    if (!v) {
        fail(key, "command " + command_ + " missing required key " + key);
        return {};
    }
    if (!v->is_string()) {
        fail(key, "invalid type: " + describe_json(*v) + ", expected a string");
        return {};
    }
    return v->get<std::string>();
}

std::optional<std::string> Args::optional_text(const char* key) {
    const auto* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) {
        fail(key, "invalid type: " + describe_json(*v) + ", expected a string");
        return std::nullopt;
    }
    return v->get<std::string>();
}

std::optional<bool> Args::optional_flag(const char* key) {
    const auto* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_boolean()) {
        fail(key, "invalid type: " + describe_json(*v) + ", expected a boolean");
        return std::nullopt;
    }
    return v->get<bool>();
}

std::optional<std::uint32_t> Args::decode_count(const char* key, const nlohmann::json& v) {
    constexpr std::uint64_t max = 4294967295u;
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        // Compared at 64 bits before narrowing: 4294967296 would otherwise become 0.
        if (n <= max) return static_cast<std::uint32_t>(n);
        fail(key, "invalid value: integer `" + v.dump() + "`, expected u32");
        return std::nullopt;
    }
    // So only negative numbers such as -1 get here; 1.0 is a float and falls through to the type
    // error.
    if (v.is_number_integer()) {  // nlohmann keeps non-negative integers unsigned
        fail(key, "invalid value: integer `" + v.dump() + "`, expected u32");
        return std::nullopt;
    }
    fail(key, "invalid type: " + describe_json(v) + ", expected u32");
    return std::nullopt;
}

std::uint32_t Args::count(const char* key) {
    const auto* v = find(key);
    if (!v) {
        fail(key, "command " + command_ + " missing required key " + key);
        return 0;
    }
    // The 0 after a failure is only a filler, since 0 is also a valid count.
    return decode_count(key, *v).value_or(0);
}

std::optional<std::uint32_t> Args::optional_count(const char* key) {
    const auto* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return decode_count(key, *v);
}

}  // namespace quedra::app
