// A whole call as the dispatcher receives it, {"name": ..., "args": {...}},
// decoded by the argument rules every command uses. The input's first line
// is the decoding plan: each byte picks a rule and a key, so the fuzzer tries
// every order of rules the command table can write.

#include <array>

#include "app/args.hpp"
#include "input.hpp"

namespace {

constexpr std::array<const char*, 8> keys{"text",  "path",     "limit",  "enabled",
                                          "model", "language", "prompt", "durationSeconds"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quedra::app::Args;
    auto text = quedra::fuzz::as_text(data, size);
    const auto newline = text.find('\n');
    const auto plan = text.substr(0, newline);
    const auto call_text = newline == text.npos ? std::string_view() : text.substr(newline + 1);

    const auto call = nlohmann::json::parse(call_text, nullptr, false);
    const auto args = call.is_object() && call.contains("args") ? call["args"] : nlohmann::json();
    const std::string name = call.is_object() && call.value("name", nlohmann::json()).is_string()
                                 ? call["name"].get<std::string>()
                                 : "fuzz";
    Args decoded(args, name);
    for (unsigned char step : plan) {
        const char* key = keys[(step >> 3) % keys.size()];
        switch (step % 5) {
            case 0: {
                auto v = decoded.text(key);
                QUEDRA_FUZZ_CHECK(decoded.failed() || (args.contains(key) && args[key] == v));
                break;
            }
            case 1:
                (void)decoded.optional_text(key);
                break;
            case 2:
                (void)decoded.optional_flag(key);
                break;
            case 3: {
                auto n = decoded.count(key);
                QUEDRA_FUZZ_CHECK(decoded.failed() || (args.contains(key) && args[key] == n));
                break;
            }
            default:
                (void)decoded.optional_count(key);
                break;
        }
    }
    if (decoded.failed()) {
        // The text the page is shown names the key and the command.
        QUEDRA_FUZZ_CHECK(decoded.error().rfind("invalid args `", 0) == 0);
        QUEDRA_FUZZ_CHECK(decoded.error().find("` for command `" + name + "`: ") !=
                          std::string::npos);
    }
    (void)quedra::app::describe_json(args);
    return 0;
}
