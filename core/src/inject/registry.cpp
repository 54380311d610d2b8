// The record of the early scripts that injection registered.

#include <set>
#include <utility>

#include "lorvanel/core/inject.hpp"

namespace lorvanel::core {

namespace {

// A failure under the lock breaks it and ends there: the registry reads as empty from then
// on, and its callers (the end of a run) never see the exception. False when the lock was
// broken already or `fn` broke it.
template <class L, class F>
bool guarded(L& entries, F&& fn) {
    try {
        return entries.with(std::forward<F>(fn));
    } catch (...) {
        return false;
    }
}

}  // namespace

std::optional<EarlyScript> EarlyScriptRegistry::look_up(std::string_view target_id) const {
    std::optional<EarlyScript> script;
    const bool read = guarded(entries_, [&](const Entries& held) {
        const auto found = held.find(target_id);
        if (found != held.end()) script = found->second;
    });
    if (!read) return std::nullopt;
    return script;
}

EarlyScriptRegistry::Entries EarlyScriptRegistry::replace(Entries entries) {
    Entries left;
    const bool stored = guarded(entries_, [&](Entries& held) {
        std::set<const CdpSession*> kept;
        for (const auto& [id, script] : entries) kept.insert(script.session.get());
        for (auto& [id, script] : held) {
            if (!kept.contains(script.session.get())) left.emplace(id, std::move(script));
        }
        held = std::move(entries);
    });
    // Nothing was stored: the new entries go back to be closed.
    if (!stored) return entries;
    return left;
}

std::optional<EarlyScript> EarlyScriptRegistry::put(const std::string& target_id,
                                                    EarlyScript script) {
    std::optional<EarlyScript> replaced;
    const bool stored = guarded(entries_, [&](Entries& held) {
        auto [entry, inserted] = held.try_emplace(target_id, script);
        if (!inserted) replaced = std::exchange(entry->second, script);
    });
    // Nothing was stored: the new entry goes back to be closed.
    if (!stored) return script;
    return replaced;
}

EarlyScriptRegistry::Entries EarlyScriptRegistry::take() {
    Entries taken;
    guarded(entries_, [&](Entries& held) { taken = std::exchange(held, {}); });
    return taken;
}

std::optional<EarlyScript> EarlyScriptRegistry::take(std::string_view target_id) {
    std::optional<EarlyScript> taken;
    guarded(entries_, [&](Entries& held) {
        if (auto entry = held.find(target_id); entry != held.end()) {
            taken = std::move(entry->second);
            held.erase(entry);
        }
    });
    return taken;
}

EarlyScriptRegistry::Entries EarlyScriptRegistry::entries() const {
    Entries copy;
    if (!guarded(entries_, [&](const Entries& held) { copy = held; })) return {};
    return copy;
}

}  // namespace lorvanel::core
