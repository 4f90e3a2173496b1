/*
 * Supplies a reason phrase for an HTTP status when the answer brought none, by scanning a small
 * fixed table.
 */
#include "model_manager/reason_phrase.hpp"

#include <array>
#include <string_view>

namespace quedra::model_manager {

namespace {

struct Phrase {
    long status;
    std::string_view text;
};

// The phrases of RFC 9110 for the codes an answer below 400 can carry.
constexpr std::array<Phrase, 17> standard_phrases{{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
}};

}  // namespace

std::string reason_or_standard_phrase(long status, const std::string& reason) {
    // The server's own wording wins even when it differs from the table: 200 with "Fine" stays
    // "Fine".
    if (!reason.empty()) return reason;
    for (const auto& phrase : standard_phrases) {
        if (phrase.status == status) return std::string(phrase.text);
    }
    // A code outside the table, such as 306 or 404, gives an empty text, so callers can still end
    // up without a phrase.
    return "";
}

}  // namespace quedra::model_manager
