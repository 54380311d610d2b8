#pragma once
// The minisign public-key and signature files, and the check of a signature over a file's
// bytes with libsodium. A signature names its algorithm: "Ed" signs the bytes themselves,
// "ED" their BLAKE2b-512 hash. The trusted comment is covered by a second, global signature
// over the first signature and the comment.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lorvanel/core/result.hpp"

namespace lorvanel::app::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

/// The key id as minisign shows it: 16 upper-case hex digits.
std::string key_id_text(const KeyId& id);

/// A public-key file ("untrusted comment: …" and the key line), given as base64.
Result<PublicKey> parse_public_key(std::string_view base64_file);

/// A `.minisig` file, given as base64.
Result<Signature> parse_signature(std::string_view base64_file);

/// Checks the key id and the global signature, which makes the trusted comment as
/// trustworthy as the key. It needs no signed file, so it can be checked before a download.
Result<void> verify_trusted_comment(const Signature& signature, const PublicKey& key);

/// Checks the key id, the global signature and the signature over `bytes`.
Result<void> verify(std::string_view bytes, const Signature& signature, const PublicKey& key);

}  // namespace lorvanel::app::updater
