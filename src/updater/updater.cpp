/*
 * Finds out whether the update server offers a version newer than the running one, and installs it
 * on request. check fetches the filled-in endpoint URL and passes status and body to
 * read_check_answer, which parses the record and compares versions. check_for_page keeps that
 * outcome in found, and install_found copies it from there, so a successful check has to come
 * before an install. download_and_install then verifies the signature and the signed version
 * before it commits the file. found is guarded by found_mutex, while the installing flag turns
 * away an overlapping install_found.
 */
#include "updater/updater.hpp"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#include "quedra_config.hpp"
#include "sys/running_program.hpp"
#include "updater/update_download.hpp"
#include "updater/update_signature.hpp"

namespace fs = std::filesystem;

namespace quedra::updater {

namespace {

// ---- semantic versions -----------------------------------------------------

struct Version {
    // Kept as text, so numbers too long for an integer type still compare. parse_version lets
    // through exactly three non-empty runs, and compare_versions indexes 0 to 2 on the strength of
    // that.
    std::vector<std::string> core;        // three runs of digits
    std::vector<std::string> prerelease;  // empty for a release
};

// all_of is true for empty text, hence the separate test: it is what makes "1..3" fail in
// parse_version.
bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Empty parts are kept: "1..3" gives "1", "" and "3", and empty text gives one empty part. Callers
// rely on this to refuse stray separators.
std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto end = s.find(sep, start);
        // For the last part end is npos; the length is then larger than what is left, and substr
        // clamps it to the rest of the text.
        parts.emplace_back(s.substr(start, end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

std::optional<Version> parse_version(std::string_view text) {
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    // Cut before the dash is looked for: in "1.2.3+a-b" the dash belongs to the build metadata and
    // must not start a pre-release.
    text = text.substr(0, text.find('+'));  // build metadata has no say in the order
    Version v;
    auto dash = text.find('-');
    v.core = split(text.substr(0, dash), '.');
    if (v.core.size() != 3 || !std::all_of(v.core.begin(), v.core.end(), all_digits)) {
        return std::nullopt;
    }
    // Only the first dash separates: "1.2.3-rc-1.2" has the identifiers "rc-1" and "2". A bare
    // "1.2.3-" yields one empty identifier and is refused.
    if (dash != std::string_view::npos) {
        v.prerelease = split(text.substr(dash + 1), '.');
        for (const auto& id : v.prerelease) {
            bool valid = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       c == '-';
            });
            if (!valid) return std::nullopt;
        }
    }
    return v;
}

// Digit strings of any length, compared by value.
int compare_numbers(std::string_view a, std::string_view b) {
    auto strip = [](std::string_view s) {
        auto first = s.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view() : s.substr(first);
    };
    // With leading zeros gone, "007" is "7", and both "0" and "00" become empty and so equal.
    a = strip(a);
    b = strip(b);
    // More digits now means a larger number: "9" sorts before "10" by length alone. At equal
    // length, text order is numeric order.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int compare_identifiers(const std::string& a, const std::string& b) {
    bool na = all_digits(a), nb = all_digits(b);
    if (na && nb) return compare_numbers(a, b);
    if (na != nb) return na ? -1 : 1;  // numeric identifiers sort first
    // Text compares by character code, so uppercase letters sort before lowercase ones: "Beta"
    // comes before "alpha".
    return a < b ? -1 : (a == b ? 0 : 1);
}

// ---- the endpoint ------------------------------------------------------------

void replace_all(std::string& s, std::string_view from, const std::string& to) {
    // The search goes on behind the inserted text, so a value that itself contains the placeholder
    // is not expanded again and cannot loop for ever.
    for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
        s.replace(pos, from.size(), to);
    }
}

// Writes error only on a fault, so parse_record can read all members and test it once; with
// several faults the last one is reported.
std::string text_member(const nlohmann::json& obj, const char* key, bool required,
                        std::string& error) {
    auto it = obj.find(key);
    // An explicit null counts as a missing member: empty text for an optional one, an error for a
    // required one.
    if (it == obj.end() || it->is_null()) {
        if (required) error = "falta \"" + std::string(key) + "\"";
        return {};
    }
    if (!it->is_string()) {
        error = "\"" + std::string(key) + "\" no es un texto";
        return {};
    }
    auto text = it->get<std::string>();
    // An offer with an empty URL or signature could never be installed.
    if (required && text.empty()) error = "\"" + std::string(key) + "\" está vacío";
    return text;
}

Result<UpdateRecord> parse_record(const std::string& body) {
    const std::string prefix = "respuesta no válida del servidor de actualizaciones: ";
    // The false turns exceptions off: malformed JSON comes back as a discarded value, tested next.
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return Result<UpdateRecord>::failure(prefix + "no es un objeto JSON");
    }
    std::string error;
    UpdateRecord r;
    r.version = text_member(json, "version", true, error);
    r.notes = text_member(json, "notes", false, error);
    r.pub_date = text_member(json, "pub_date", false, error);
    r.url = text_member(json, "url", true, error);
    r.signature = text_member(json, "signature", true, error);
    if (!error.empty()) return Result<UpdateRecord>::failure(prefix + error);
    return r;
}

// ---- what the page found last --------------------------------------------------

std::mutex found_mutex;
// The outcome of the last check that got a usable answer; "no update" clears it, a failed check
// leaves it alone.
std::optional<UpdateRecord> found;
std::atomic<bool> installing{false};

}  // namespace

nlohmann::json to_json(const UpdateRecord& r) {
    return {{"version", r.version},
            {"notes", r.notes},
            {"pub_date", r.pub_date},
            {"url", r.url},
            {"signature", r.signature}};
}

// The space belongs to the prefix, so a longer name that merely begins with the product's does not
// match. Whatever follows is returned unparsed; download_and_install compares it with the
// announced version as text.
std::optional<std::string> signed_version_of(std::string_view trusted_comment) {
    const std::string prefix = std::string(config::product_name) + " ";
    if (!trusted_comment.starts_with(prefix)) return std::nullopt;
    return std::string(trusted_comment.substr(prefix.size()));
}

// The architecture this program was compiled for, not the machine's: a 32-bit x86 build answers
// "i686" on a 64-bit system too.
std::string build_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
    return "unknown";
#endif
}

std::string running_bundle_type() {
    return sys::running_appimage() ? "appimage" : "bin";
}

fs::path running_target() {
    return sys::running_program();
}

std::string endpoint_url(const Options& o) {
    // Trailing slashes go first, so the joined URL is the same whether or not the configured
    // endpoint ends in one.
    std::string base = o.endpoint;
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::string url = base + config::updater_endpoint_path;
    replace_all(url, "{{target}}", o.target);
    replace_all(url, "{{arch}}", o.arch);
    replace_all(url, "{{bundle_type}}", o.bundle_type);
    replace_all(url, "{{current_version}}", o.current_version);
    return url;
}

Result<int> compare_versions(const std::string& a, const std::string& b) {
    auto va = parse_version(a);
    if (!va) return Result<int>::failure("versión no válida: \"" + a + "\"");
    auto vb = parse_version(b);
    if (!vb) return Result<int>::failure("versión no válida: \"" + b + "\"");
    // The first differing number decides: "1.10.0" is after "1.9.9" because 10 exceeds 9, and the
    // last number is not looked at.
    for (std::size_t i = 0; i < 3; ++i) {
        if (int c = compare_numbers(va->core[i], vb->core[i])) return c;
    }
    // A release sorts after its pre-releases.
    if (va->prerelease.empty() || vb->prerelease.empty()) {
        // "1.0.0" against "1.0.0-rc.1" gives 1, the reverse -1; two plain releases with the same
        // numbers are equal.
        if (va->prerelease.empty() && vb->prerelease.empty()) return 0;
        return va->prerelease.empty() ? 1 : -1;
    }
    // When all shared identifiers are equal, the shorter list sorts first: "1.0.0-rc" comes before
    // "1.0.0-rc.1".
    auto n = std::min(va->prerelease.size(), vb->prerelease.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (int c = compare_identifiers(va->prerelease[i], vb->prerelease[i])) return c;
    }
    if (va->prerelease.size() == vb->prerelease.size()) return 0;
    return va->prerelease.size() < vb->prerelease.size() ? -1 : 1;
}

Result<std::optional<UpdateRecord>> read_check_answer(long status, const std::string& body,
                                                      const std::string& current_version) {
    using R = Result<std::optional<UpdateRecord>>;
    if (status == 204) return R(std::nullopt);
    if (status != 200) {
        return R::failure("el servidor de actualizaciones respondió HTTP " +
                          std::to_string(status));
    }
    auto record = parse_record(body);
    if (!record) return R::failure(record.error());
    auto order = compare_versions(record->version, current_version);
    if (!order)
        return R::failure("respuesta no válida del servidor de actualizaciones: " + order.error());
    // The same or an older version is a normal answer, not an error, so a server may reply 200
    // with its latest record to everyone.
    if (*order <= 0) return R(std::nullopt);
    return R(std::optional<UpdateRecord>(std::move(*record)));
}

Result<std::optional<UpdateRecord>> check(const Options& o) {
    auto reply = fetch_text(endpoint_url(o), o);
    if (!reply) return Result<std::optional<UpdateRecord>>::failure(reply.error());
    return read_check_answer(reply->status, reply->body, o.current_version);
}

Status download_and_install(const UpdateRecord& record, const Options& o) {
    // Refused before anything is prepared or downloaded.
    if (o.managing_package) return failed_status(package_managed_text(*o.managing_package));
    const fs::path& target = o.install_target;
    if (target.empty()) {
        return failed_status(
            "no se puede instalar la actualización: no se sabe qué archivo "
            "reemplazar");
    }
    // Comes before the download because the received bytes are written straight to this spot's
    // descriptor.
    auto spot = prepare_install(target);
    if (!spot) return failed_status(spot.error());

    auto got = download_to(record.url, spot->fd(), o);
    if (!got) return got;
    auto comment = verify_signature(o.public_key, record.signature, spot->path());
    if (!comment) return failed_status("actualización rechazada: " + comment.error());
    // Only the trusted comment is signed: the record's version is what the
    // server says. The signed version must be the announced one and newer
    // than ours, or an old signed build could be installed as a new one.
    if (auto signed_version = signed_version_of(*comment);
        !signed_version || *signed_version != record.version) {
        return failed_status("actualización rechazada: la firma es de \"" + *comment +
                             "\", no de la versión anunciada " + record.version);
    }
    // Repeats the comparison of read_check_answer, since the record is the caller's and may not
    // have passed through it. An equal version gives 0 and is refused, as is one that does not
    // parse.
    auto order = compare_versions(record.version, o.current_version);
    if (!order || *order <= 0) {
        return failed_status("actualización rechazada: la versión " + record.version +
                             " no es posterior a la " + o.current_version);
    }
    // The one place where the new file takes effect; each refusal above returns without reaching
    // it.
    return spot->commit();
}

nlohmann::json package_for_page(const Options& o) {
    if (!o.managing_package) return nullptr;
    return {{"package", *o.managing_package},
            {"message", package_managed_text(*o.managing_package)}};
}

Result<nlohmann::json> check_for_page(const Options& o) {
    if (auto managed = package_for_page(o); !managed.is_null()) {
        managed["packageManaged"] = true;
        return managed;
    }
    auto result = check(o);
    if (!result) return Result<nlohmann::json>::failure(result.error());
    // Locked only after the server has answered, so a slow request does not hold up install_found.
    std::lock_guard lock(found_mutex);
    found = *result;
    if (!found) return nlohmann::json(nullptr);
    return to_json(*found);
}

Status install_found(const Options& o) {
    if (o.managing_package) return failed_status(package_managed_text(*o.managing_package));
    std::optional<UpdateRecord> record;
    {
        // Works on a copy, so a check that ends during the download can replace found without
        // changing what is being installed.
        std::lock_guard lock(found_mutex);
        record = found;
    }
    if (!record) {
        return failed_status(
            "no hay ninguna actualización pendiente: busca actualizaciones "
            "primero");
    }
    // Reads and sets the flag in one step: of two simultaneous calls only one sees false. The
    // guard below is created after this test, so a refused call does not clear the other's flag.
    if (installing.exchange(true)) return failed_status("ya se está instalando una actualización");
    struct Release {
        ~Release() { installing = false; }
    } release;
    return download_and_install(*record, o);
}

}  // namespace quedra::updater
