/*
 * Decides whether a file was signed with the expected minisign key and, if so, returns the
 * signature's trusted comment. Both texts are Base64 around a small text file whose own lines hold
 * Base64 again, so the parsers decode twice and check sizes before copying into fixed arrays.
 * verify_signature() runs the steps in order: parse both, compare key ids, verify the file, then
 * verify the comment. The first step that fails ends the check with its own message.
 */
#include "updater/update_signature.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

namespace quedra::updater {

namespace {

constexpr std::size_t key_id_size = 8;
constexpr std::string_view trusted_prefix = "trusted comment: ";

using Bytes = std::vector<unsigned char>;

// key_id only says which key this is; key is the Ed25519 public key used for both verifications.
struct PublicKey {
    std::array<unsigned char, key_id_size> key_id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

// sig covers the file or its hash, while global_sig covers sig followed by trusted_comment.
struct Signature {
    bool prehashed = false;  // "ED": the file's BLAKE2b-512 hash was signed
    std::array<unsigned char, key_id_size> key_id{};
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    std::string trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global_sig{};
};

// Base64 (standard alphabet, padded) to bytes; blanks and line ends around
// and inside are ignored.
std::optional<Bytes> decode_base64(std::string_view text) {
    // Four Base64 characters give three bytes, and the extra 3 cover the rounding. A 56-character
    // key line gets a 45-byte buffer for its 42 bytes.
    Bytes out(text.size() * 3 / 4 + 3);
    std::size_t len = 0;
    // With a null end pointer, libsodium fails unless the whole text is consumed, so stray
    // characters after the Base64 are an error and are not cut off silently.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

// Empty lines are kept, so positions stay meaningful, but a final line end adds no extra line:
// "a\r\n\nb\n" gives "a", "" and "b". The views point into text, which must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string hex_id(const std::array<unsigned char, key_id_size>& id) {
    // minisign prints the little-endian 64-bit id, most significant byte first.
    std::string out;
    char buf[3];
    // Testing before decrementing visits 7 down to 0 without the unsigned index wrapping. Bytes 01
    // 02 03 04 05 06 07 08 print as 0807060504030201.
    for (std::size_t i = key_id_size; i-- > 0;) {
        std::snprintf(buf, sizeof buf, "%02X", id[i]);
        out += buf;
    }
    return out;
}

std::optional<PublicKey> parse_public_key(const std::string& b64_file) {
    auto file = decode_base64(b64_file);
    if (!file) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
    // The key line is the first line that is not the untrusted comment.
    std::optional<Bytes> raw;
    for (auto line : split_lines(text)) {
        if (line.empty() || line.starts_with("untrusted comment:")) continue;
        raw = decode_base64(line);
        // Only the first candidate line counts; if it does not decode, raw stays empty and the key
        // is rejected.
        break;
    }
    // That is 2 + 8 + 32 = 42 bytes: the algorithm letters, the key id and the key. The exact
    // match keeps the fixed-size copies below inside raw.
    if (!raw || raw->size() != 2 + key_id_size + crypto_sign_PUBLICKEYBYTES) return std::nullopt;
    if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
    PublicKey key;
    std::copy_n(raw->begin() + 2, key_id_size, key.key_id.begin());
    std::copy_n(raw->begin() + 2 + key_id_size, key.key.size(), key.key.begin());
    return key;
}

std::optional<Signature> parse_signature(const std::string& b64_file) {
    auto file = decode_base64(b64_file);
    if (!file) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
    auto lines = split_lines(text);
    // untrusted comment, signature, trusted comment, global signature
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
        !lines[2].starts_with(trusted_prefix)) {
        return std::nullopt;
    }
    auto raw = decode_base64(lines[1]);
    auto global = decode_base64(lines[3]);
    // That is 2 + 8 + 64 = 74 bytes, laid out like the key line with the signature in the key's
    // place.
    if (!raw || raw->size() != 2 + key_id_size + crypto_sign_BYTES) return std::nullopt;
    if (!global || global->size() != crypto_sign_BYTES) return std::nullopt;
    Signature sig;
    if ((*raw)[0] != 'E') return std::nullopt;
    if ((*raw)[1] == 'D')
        sig.prehashed = true;
    else if ((*raw)[1] != 'd')
        return std::nullopt;
    std::copy_n(raw->begin() + 2, key_id_size, sig.key_id.begin());
    std::copy_n(raw->begin() + 2 + key_id_size, crypto_sign_BYTES, sig.sig.begin());
    // The comment is kept byte for byte after the prefix, because the global signature covers
    // exactly these bytes; trimming it would make verification fail. It is copied since the views
    // die with file.
    sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    std::copy(global->begin(), global->end(), sig.global_sig.begin());
    return sig;
}

// A read-only file descriptor, closed on every path.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// A whole file mapped read-only, unmapped on every path.
struct Mapping {
    void* data = MAP_FAILED;
    std::size_t size = 0;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    Mapping(int fd, std::size_t n) : size(n) {
        // mmap rejects a length of zero, so an empty file is left unmapped and ok() still accepts
        // it.
        if (n > 0) data = ::mmap(nullptr, n, PROT_READ, MAP_PRIVATE, fd, 0);
    }
    ~Mapping() {
        if (data != MAP_FAILED) ::munmap(data, size);
    }
    bool ok() const { return size == 0 || data != MAP_FAILED; }
    const unsigned char* bytes() const {
        // Gives an empty file a valid, non-null address to pass on with size 0.
        static const unsigned char empty = 0;
        return size == 0 ? &empty : static_cast<const unsigned char*>(data);
    }
};

const std::string bad_file_signature = "la firma no corresponde al archivo descargado";

Status verify_file(const Signature& sig, const PublicKey& key, const std::filesystem::path& path) {
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0) {
        return failed_status("no se pudo leer " + path.string() + " para verificarlo");
    }
    // Pages are read as the check touches them, so the file must not be shortened meanwhile:
    // access beyond its new end raises SIGBUS.
    Mapping map(file.fd, static_cast<std::size_t>(st.st_size));
    if (!map.ok()) return failed_status("no se pudo leer " + path.string() + " para verificarlo");

    if (sig.prehashed) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        // The null key with length 0 selects plain, unkeyed hashing, and the 64-byte output makes
        // it BLAKE2b-512.
        crypto_generichash(hash.data(), hash.size(), map.bytes(), map.size, nullptr, 0);
        if (crypto_sign_verify_detached(sig.sig.data(), hash.data(), hash.size(), key.key.data()) !=
            0) {
            return failed_status(bad_file_signature);
        }
    } else if (crypto_sign_verify_detached(sig.sig.data(), map.bytes(), map.size, key.key.data()) !=
               0) {
        return failed_status(bad_file_signature);
    }
    return ok_status();
}

}  // namespace

Result<std::string> verify_signature(const std::string& public_key, const std::string& signature,
                                     const std::filesystem::path& file) {
    // Must come before the other libsodium calls. It returns 1 when the library is already
    // initialised, so only negative values are failures and repeated calls are fine.
    if (sodium_init() < 0) return Result<std::string>::failure("no se pudo iniciar libsodium");
    auto key = parse_public_key(public_key);
    if (!key) return Result<std::string>::failure("la clave pública del actualizador no es válida");
    auto sig = parse_signature(signature);
    if (!sig) return Result<std::string>::failure("la firma de la actualización no es válida");
    // The ids are compared first so that a different key gets a message naming both ids, where the
    // file check would only say that the signature does not match.
    if (sig->key_id != key->key_id) {
        return Result<std::string>::failure("la actualización está firmada con otra clave (" +
                                            hex_id(sig->key_id) + ", se esperaba " +
                                            hex_id(key->key_id) + ")");
    }
    if (auto s = verify_file(*sig, *key, file); !s) return Result<std::string>::failure(s.error());

    // The global signature binds the trusted comment to the file signature.
    Bytes global_msg(sig->sig.begin(), sig->sig.end());
    // The message is the 64 raw signature bytes followed directly by the comment, so a 20-byte
    // comment gives 84 bytes. The algorithm letters and the key id are not part of it.
    global_msg.insert(global_msg.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
    if (crypto_sign_verify_detached(sig->global_sig.data(), global_msg.data(), global_msg.size(),
                                    key->key.data()) != 0) {
        return Result<std::string>::failure("el comentario de confianza de la firma no es válido");
    }
    return sig->trusted_comment;
}

}  // namespace quedra::updater
