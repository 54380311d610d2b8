/*
 * Parses semantic-version text into numbers and pre-release identifiers and orders two versions.
 * parse_version removes build metadata after the first '+', then a pre-release after the first
 * '-', and requires exactly three numeric core parts. compare_versions compares the core numbers
 * first and then the pre-release identifiers one by one. Both hold the precedence rules of
 * semantic versioning.
 */
#include "version.hpp"

#include <algorithm>
#include <limits>

#include "lorvanel/core/text.hpp"

namespace lorvanel::app::updater {
namespace {

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-].
bool split_identifiers(std::string_view text, std::vector<std::string_view>& out) {
    for (;;) {
        const auto dot = text.find('.');
        const auto part = text.substr(0, dot);
        // Empty identifiers fail, which refuses "1..2", a leading or trailing dot, and empty text.
        if (part.empty()) return false;
        for (char c : part)
            if (!is_identifier_char(c)) return false;
        out.push_back(part);
        if (dot == std::string_view::npos) return true;
        text.remove_prefix(dot + 1);
    }
}

bool parse_number(std::string_view text, std::uint64_t& value) {
    // "0" is allowed but "01" is not.
    if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return false;
    value = 0;
    for (char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Stops before value * 10 + digit could pass the uint64 maximum: "18446744073709551615"
        // parses, while "18446744073709551616" fails at its last digit.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

int compare_identifiers(std::string_view a, std::string_view b) {
    const bool a_numeric = all_digits(a);
    const bool b_numeric = all_digits(b);
    // Numeric identifiers rank below alphanumeric ones. For example, in "rc.2" against "rc.10",
    // "2" is shorter and so lower.
    if (a_numeric && b_numeric) {
        // No leading zeros, so the longer number is the larger one.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b);
    }
    if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
    return a.compare(b);
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
    const auto invalid = [&] {
        return fail(core::text::quoted(text) + " is not a semantic version");
    };
    std::string_view rest = text;
    // '+' is removed first so that a '-' inside build metadata, as in "1.2.3+build-5", is not read
    // as a pre-release.
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        std::vector<std::string_view> build;
        if (!split_identifiers(rest.substr(plus + 1), build)) return invalid();
        rest = rest.substr(0, plus);
    }
    Version version;
    // Only the first '-' splits, so "1.2.3-rc-1" has the single pre-release identifier "rc-1".
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        std::vector<std::string_view> pre;
        if (!split_identifiers(rest.substr(dash + 1), pre)) return invalid();
        for (auto identifier : pre) {
            // "01" is refused here, while "0a" passes because it is not all digits.
            if (all_digits(identifier) && identifier.size() > 1 && identifier.front() == '0')
                return invalid();
            version.pre_release.emplace_back(identifier);
        }
        rest = rest.substr(0, dash);
    }
    std::vector<std::string_view> core;
    if (!split_identifiers(rest, core) || core.size() != 3) return invalid();
    if (!parse_number(core[0], version.major) || !parse_number(core[1], version.minor) ||
        !parse_number(core[2], version.patch))
        return invalid();
    return version;
}

int compare_versions(const Version& a, const Version& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // A release outranks its pre-releases: 1.0.0 is higher than 1.0.0-rc.1.
    if (a.pre_release.empty() || b.pre_release.empty()) {
        if (a.pre_release.empty() == b.pre_release.empty()) return 0;
        return a.pre_release.empty() ? 1 : -1;
    }
    const auto n = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (int order = compare_identifiers(a.pre_release[i], b.pre_release[i]); order != 0)
            return order < 0 ? -1 : 1;
    }
    // When all shared identifiers are equal, the longer list is higher: 1.0.0-alpha is lower than
    // 1.0.0-alpha.1.
    if (a.pre_release.size() == b.pre_release.size()) return 0;
    return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

}  // namespace lorvanel::app::updater
