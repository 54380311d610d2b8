/*
 * Reads `kSkinProbe` back from host pages in two ways: through the fake host's own session for one
 * page, or by listing the pages on a DevTools port and opening a fresh session to each. A failed
 * step becomes text in the result rather than an error, so a test can compare the result directly
 * with `skinned()` or `kNoSkin`.
 */
#include "harness/skin_probe.hpp"

#include "harness/fake_host.hpp"
#include "lorvanel/core/cdp.hpp"
#include "lorvanel/core/runtime.hpp"
#include "support/browser_page.hpp"

namespace lorvanel::e2e {

std::string page_skin(FakeHost& host, std::size_t index) {
    auto state = host.evaluate(index, kSkinProbe);
    return state ? std::string(state->as_string()) : "evaluation failed: " + state.error();
}

std::vector<std::string> listed_skins(std::uint16_t port, std::uint64_t limit_ms) {
    std::vector<std::string> skins;
    auto targets = core::block_on(core::list_page_targets(port, limit_ms));
    if (!targets) return {"listing failed: " + targets.error()};
    for (const auto& target : *targets) {
        auto page = testing::BrowserPage::open(target);
        if (!page) return {"open failed: " + page.error()};
        auto shown = (*page)->evaluate(std::string(kSkinProbe));
        skins.push_back(shown ? std::string(shown->as_string()) : "evaluation failed");
    }
    return skins;
}

}  // namespace lorvanel::e2e
