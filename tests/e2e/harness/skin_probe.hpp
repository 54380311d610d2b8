#pragma once
// What the end-to-end tests read back from a host page and its configuration.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lorvanel::e2e {

class FakeHost;

/// A user's `config.toml` with settings of its own around the desktop table.
inline constexpr std::string_view kUserConfig =
    "# the user's own settings\nmodel = \"o4\"\n\n[projects.\"/srv/x\"]\ntrust_level = "
    "\"trusted\"\n\n[desktop]\nfontSize = 13\nappearanceTheme = \"dark\"\n";

/// The skin as a host page shows it, as one JSON text.
inline constexpr std::string_view kSkinProbe = R"js(JSON.stringify([
  document.documentElement.getAttribute("data-lorvanel-theme"),
  document.querySelectorAll("#lorvanel-theme-style-codex").length,
  document.documentElement.classList.contains("lorvanel-codex-skin"),
]))js";

/// What `kSkinProbe` gives on a page skinned with theme `id`.
inline std::string skinned(std::string_view id) {
    return "[\"" + std::string(id) + "\",1,true]";
}
/// What `kSkinProbe` gives on a page without a skin.
inline constexpr std::string_view kNoSkin = "[null,0,false]";

/// `kSkinProbe` on page `index` of the stand-in, through the harness's own session; a
/// failed evaluation gives its text.
std::string page_skin(FakeHost& host, std::size_t index);

/// `kSkinProbe` on every page that the host on `port` lists (listed within `limit_ms`),
/// through DevTools sessions of our own; a failed step stands in the list as its text.
std::vector<std::string> listed_skins(std::uint16_t port, std::uint64_t limit_ms);

}  // namespace lorvanel::e2e
