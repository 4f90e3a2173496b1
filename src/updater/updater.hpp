#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sys/result.hpp"
#include "updater/options.hpp"

namespace quedra::updater {

// What the update server announces: the new version and where its signed
// file lives. signature is the Base64 of the file's .minisig text.
struct UpdateRecord {
    std::string version;
    std::string notes;
    std::string pub_date;
    std::string url;
    std::string signature;
};

nlohmann::json to_json(const UpdateRecord& record);

// The endpoint with its four placeholders filled in.
std::string endpoint_url(const Options& options);

// Semantic-version order: negative, zero or positive as a sorts before, with
// or after b; an error text when either is not a version ("1.2.3",
// "v1.2.3-beta.1+build").
Result<int> compare_versions(const std::string& a, const std::string& b);

// Asks the server. HTTP 204 or a record whose version is not newer than ours
// mean no update (nullopt); 200 with a newer record gives the record;
// anything else is an error text.
Result<std::optional<UpdateRecord>> check(const Options& options = {});

// check's reading of the server's answer (HTTP status and body) against the
// running version.
Result<std::optional<UpdateRecord>> read_check_answer(long status, const std::string& body,
                                                      const std::string& current_version);

// The version a release signature's trusted comment names: "Quedra 1.2.3"
// gives "1.2.3"; nothing for any other comment.
std::optional<std::string> signed_version_of(std::string_view trusted_comment);

// Downloads record.url next to options.install_target, verifies its signature
// against options.public_key, checks that the signed version (trusted
// comment "Quedra {version}") is record.version and newer than ours, and only
// then renames it over the target. Leftovers of interrupted installs beside
// the target (".{name}.update-*") are removed first. On any
// failure the target is left as it was and the partial file is removed. Emits
// update_download_started {"total"}, update_download_progress {"downloaded",
// "total"} (at most every 100 ms, and once at the end) and
// update_download_finished. Nothing downloaded is ever run.
Status download_and_install(const UpdateRecord& record, const Options& options = {});

// The page's side: check_for_page answers null or the record and remembers a
// found record, or, for a copy a package manager keeps, {"packageManaged":
// true, "package", "message"} without asking the server; install_found
// downloads and installs the remembered one. Only one install runs at a time.
// package_for_page answers null or {"package", "message"} for such a copy.
Result<nlohmann::json> check_for_page(const Options& options = {});
Status install_found(const Options& options = {});
nlohmann::json package_for_page(const Options& options = {});

}  // namespace quedra::updater
