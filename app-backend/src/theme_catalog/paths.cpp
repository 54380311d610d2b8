// Path forms for display and for the checks that keep deletions inside the user themes
// directory.

#include <sys/stat.h>

#include <system_error>

#include "lorvanel/core/text.hpp"
#include "theme_catalog/catalog.hpp"

namespace lorvanel::app {
namespace {

namespace fs = std::filesystem;

fs::path canonical_or_same(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    return ec ? path : canonical;
}

void skip_empty(fs::path::const_iterator& it, const fs::path::const_iterator& end) {
    while (it != end && (it->empty() || *it == ".")) ++it;
}

// True when every component of `prefix` equals the component of `path` at the same place
// and, with `whole`, `path` has no further ones. Empty components (a trailing separator)
// and "." ones do not count.
bool components_match(const fs::path& path, const fs::path& prefix, bool whole) {
    auto p = path.begin();
    auto q = prefix.begin();
    while (true) {
        skip_empty(p, path.end());
        skip_empty(q, prefix.end());
        if (q == prefix.end()) return !whole || p == path.end();
        if (p == path.end() || p->native() != q->native()) return false;
        ++p;
        ++q;
    }
}

}  // namespace

std::string strip_verbatim_prefix(std::string_view text) {
    if (text.starts_with(R"(\\?\UNC\)")) return R"(\\)" + std::string(text.substr(8));
    if (text.starts_with(R"(\\?\)") || text.starts_with("//?/")) {
        return std::string(text.substr(4));
    }
    return std::string(text);
}

std::string display_path(const fs::path& path) {
    return strip_verbatim_prefix(core::text::decode_utf8_lossy(canonical_or_same(path).native()));
}

bool path_is_within(const fs::path& path, const fs::path& dir) {
    return components_match(catalog::comparison_form(path), catalog::comparison_form(dir),
                            /*whole=*/false);
}

namespace catalog {

fs::path comparison_form(const fs::path& path) {
    // Byte-exact: no lossy decoding, so two distinct names never compare equal.
    return fs::path(strip_verbatim_prefix(canonical_or_same(path).native()));
}

bool same_components(const fs::path& a, const fs::path& b) {
    return components_match(a, b, /*whole=*/true);
}

bool is_regular_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace catalog
}  // namespace lorvanel::app
