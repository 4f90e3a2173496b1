#pragma once

#include <filesystem>
#include <string>

#include "sys/result.hpp"

namespace quedra::updater {

// Checks a downloaded update against the updater's public key.
//
// public_key: the Base64 of a minisign public key file (its comment line and
// its key line). signature: the Base64 of the .minisig file's text. Both forms
// of minisign signature are accepted: "Ed" (Ed25519 over the file itself) and
// "ED" (Ed25519 over the file's BLAKE2b-512 hash). The key id must match, the
// file signature must verify, and the global signature over the file
// signature and the trusted comment must verify too.
//
// Answers the verified trusted comment only when everything checks out;
// otherwise the error text says what did not (Spanish, shown to the user).
Result<std::string> verify_signature(const std::string& public_key, const std::string& signature,
                                     const std::filesystem::path& file);

}  // namespace quedra::updater
