/*
 * Parses minisign public-key and signature files, each of which arrives base64-encoded as a whole,
 * and checks signatures with libsodium. Each file is decoded once and split into lines. Each
 * payload line is then decoded again and cut into fixed-width fields at fixed offsets. verify
 * first runs verify_trusted_comment, which compares the key ids and then checks the global
 * signature. Only after that does it check the signature over the archive bytes, hashing those
 * bytes first when the signature is prehashed.
 */
#include "minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace lorvanel::app::updater {
namespace {

// Comment lines must start with these prefixes. The text after the untrusted prefix is never read,
// while the text after kTrustedPrefix is kept for the global signature.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool sodium_ready() {
    // sodium_init returns 0 on first success and 1 when libsodium is already initialised, so both
    // count as ready and only -1 fails. It is called before each crypto check, so callers need no
    // separate initialisation step.
    return sodium_init() >= 0;
}

// Standard padded base64, the whole text.
std::optional<std::string> from_base64(std::string_view text) {
    // Sized for the largest possible decode, since every 4 characters give at most 3 bytes, plus
    // slack. For example, an 88-character line gets a 69-byte buffer for its 64 bytes, and
    // `length` below holds the real count.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // Besides the return code, `end` must reach the end of the text, so any characters left
    // undecoded also reject the whole text instead of giving a partial result.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

// The lines of a text; a final line feed ends the last line, carriage returns are dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    // For example, "a\r\nb\n" yields "a" and "b", and an empty text yields no lines. "a\n\nb"
    // keeps the empty middle line, which then fails the line counts below.
    while (!text.empty()) {
        const auto newline = text.find('\n');
        auto line = text.substr(0, newline);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (newline == std::string_view::npos) break;
        text.remove_prefix(newline + 1);
    }
    return lines;
}

template <std::size_t N>
void copy_bytes(std::string_view from, std::array<std::uint8_t, N>& to) {
    // Precondition: `from` holds at least N bytes. Every caller passes a substring of a line whose
    // size was checked first.
    std::copy_n(reinterpret_cast<const std::uint8_t*>(from.data()), N, to.begin());
}

}  // namespace

std::string key_id_text(const KeyId& id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    // Stored little-endian, shown as one number.
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        text += kHex[*it >> 4];
        text += kHex[*it & 0xF];
    }
    return text;
}

// Decoding happens in layers. The whole file is base64 text holding two lines, and the key line is
// base64 again, giving 42 bytes: 2 algorithm bytes, 8 key-id bytes and 32 key bytes.
Result<PublicKey> parse_public_key(std::string_view base64_file) {
    const auto bad = [](std::string_view why) {
        return fail("the update public key is not a minisign public key: " + std::string(why));
    };
    const auto file = from_base64(base64_file);
    if (!file) return bad("it is not base64 text");
    const auto lines = split_lines(*file);
    // A final line feed still leaves exactly two lines, but a blank line anywhere makes a third
    // and fails.
    if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
        return bad("it does not hold an untrusted-comment line and a key line");
    const auto key_line = from_base64(lines[1]);
    if (!key_line || key_line->size() != 2 + 8 + 32)
        return bad("its key line is not a base64 Ed25519 key");
    if (key_line->substr(0, 2) != "Ed") return bad("its key is not an Ed25519 key");
    PublicKey key;
    copy_bytes(std::string_view(*key_line).substr(2, 8), key.key_id);
    copy_bytes(std::string_view(*key_line).substr(10, 32), key.key);
    return key;
}

// The signature line decodes to 74 bytes (2 algorithm, 8 key id, 64 signature), and the global
// line to a bare 64-byte signature.
Result<Signature> parse_signature(std::string_view base64_file) {
    const auto bad = [](std::string_view why) {
        return fail("the update signature is not a minisign signature: " + std::string(why));
    };
    const auto file = from_base64(base64_file);
    if (!file) return bad("it is not base64 text");
    const auto lines = split_lines(*file);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
        !lines[2].starts_with(kTrustedPrefix))
        return bad(
            "it does not hold a comment, a signature, a trusted comment and a global "
            "signature line");
    const auto signature_line = from_base64(lines[1]);
    if (!signature_line || signature_line->size() != 2 + 8 + 64)
        return bad("its signature line is not a base64 Ed25519 signature");
    const auto global_line = from_base64(lines[3]);
    if (!global_line || global_line->size() != 64)
        return bad("its global signature line is not a base64 Ed25519 signature");

    Signature signature;
    const auto algorithm = signature_line->substr(0, 2);
    // Only these two algorithm codes are accepted, and any other code fails before any field is
    // filled.
    if (algorithm == "ED")
        signature.prehashed = true;
    else if (algorithm != "Ed")
        return fail("the update signature uses an unknown algorithm");
    copy_bytes(std::string_view(*signature_line).substr(2, 8), signature.key_id);
    copy_bytes(std::string_view(*signature_line).substr(10, 64), signature.signature);
    // The comment is kept exactly as it follows the prefix, spaces included, because the global
    // signature covers these bytes.
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    copy_bytes(std::string_view(*global_line), signature.global_signature);
    return signature;
}

namespace {

// Comparing ids before any crypto turns a wrong key into an error that names both ids, rather than
// a bare signature mismatch.
Result<void> check_key_id(const Signature& signature, const PublicKey& key) {
    if (signature.key_id != key.key_id)
        return fail("the update was signed with key " + key_id_text(signature.key_id) +
                    ", not with the update key " + key_id_text(key.key_id));
    return {};
}

}  // namespace

Result<void> verify_trusted_comment(const Signature& signature, const PublicKey& key) {
    if (auto same_key = check_key_id(signature, key); !same_key) return same_key;
    if (!sodium_ready()) return fail("libsodium could not be initialised");
    // The global message is the 64 signature bytes followed by the trusted comment text, so
    // changing either the comment or the signature breaks it.
    std::string global_message(reinterpret_cast<const char*>(signature.signature.data()),
                               signature.signature.size());
    global_message += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global_message.data()),
                                    global_message.size(), key.key.data()) != 0)
        return fail("the update signature's trusted comment does not match its global signature");
    return {};
}

Result<void> verify(std::string_view bytes, const Signature& signature, const PublicKey& key) {
    if (auto trusted = verify_trusted_comment(signature, key); !trusted) return trusted;

    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // Used only for prehashed signatures. 64 bytes is the full unkeyed generichash output, and the
    // static_assert ties that output size to this array.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    const unsigned char* message = data;
    unsigned long long message_length = bytes.size();
    if (signature.prehashed) {
        static_assert(crypto_generichash_BYTES_MAX == 64);
        // Hashes the whole archive. The signature is then checked against the digest instead of
        // the raw bytes.
        crypto_generichash(digest.data(), digest.size(), data, bytes.size(), nullptr, 0);
        message = digest.data();
        message_length = digest.size();
    }
    if (crypto_sign_verify_detached(signature.signature.data(), message, message_length,
                                    key.key.data()) != 0)
        return fail("the update archive does not match its signature");
    return {};
}

}  // namespace lorvanel::app::updater
