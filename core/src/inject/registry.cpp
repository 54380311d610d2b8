// The process-wide record of registered early scripts.

#include <set>

#include "lorvanel/core/inject.hpp"

namespace lorvanel::core {

EarlyScriptRegistry& EarlyScriptRegistry::process() {
    // Never destroyed: runs may still end while the process exits.
    static auto* registry = new EarlyScriptRegistry();
    return *registry;
}

std::optional<EarlyScript> EarlyScriptRegistry::look_up(std::string_view target_id) const {
    std::lock_guard lock(mutex_);
    if (broken_) return std::nullopt;
    try {
        const auto found = entries_.find(target_id);
        if (found == entries_.end()) return std::nullopt;
        return found->second;
    } catch (...) {
        broken_ = true;
        return std::nullopt;
    }
}

EarlyScriptRegistry::Entries EarlyScriptRegistry::replace(Entries entries) {
    std::lock_guard lock(mutex_);
    if (broken_) return entries;
    try {
        std::set<const CdpSession*> kept;
        for (const auto& [id, script] : entries) kept.insert(script.session.get());
        Entries left;
        for (auto& [id, script] : entries_) {
            if (!kept.contains(script.session.get())) left.emplace(id, std::move(script));
        }
        entries_ = std::move(entries);
        return left;
    } catch (...) {
        // Nothing was stored: the new entries go back to be closed.
        broken_ = true;
        return entries;
    }
}

EarlyScriptRegistry::Entries EarlyScriptRegistry::take() {
    std::lock_guard lock(mutex_);
    if (broken_) return {};
    return std::exchange(entries_, {});
}

EarlyScriptRegistry::Entries EarlyScriptRegistry::entries() const {
    std::lock_guard lock(mutex_);
    if (broken_) return {};
    try {
        return entries_;
    } catch (...) {
        broken_ = true;
        return {};
    }
}

}  // namespace lorvanel::core
