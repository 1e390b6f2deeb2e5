#include "pluginhost/pluginui_sessions.h"

#include <algorithm>

#include "webshell/page_server_support.h"

namespace tarvok {

PluginPageSessions::PluginPageSessions(Limits limits, Clock clock, std::function<void(const std::string&)> ended)
    : limits_(limits), clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      ended_(std::move(ended)) {}

std::vector<std::string> PluginPageSessions::dropIdleLocked(std::chrono::steady_clock::time_point now) {
    std::vector<std::string> gone;
    for (auto it = table_.begin(); it != table_.end();) {
        if (now - it->second.lastUse >= limits_.idle) {
            gone.push_back(it->first);
            it = table_.erase(it);
        } else {
            ++it;
        }
    }
    return gone;
}

void PluginPageSessions::notify(const std::vector<std::string>& tokens) const {
    if (!ended_) return;
    for (const auto& t : tokens) ended_(t);
}

Result<std::string> PluginPageSessions::open(PluginUISession session) {
    auto token = webshell::randomHex128();
    if (!token) return fail("无法生成页面令牌");
    if (session.files && session.files->size() > kPluginPageMaxFiles) session.files->resize(kPluginPageMaxFiles);
    std::vector<std::string> gone;
    {
        std::lock_guard lock(mu_);
        const auto now = clock_();
        gone = dropIdleLocked(now);
        while (!table_.empty() && table_.size() >= std::max<size_t>(limits_.sessions, 1)) {
            auto oldest = std::min_element(table_.begin(), table_.end(),
                                           [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
            gone.push_back(oldest->first);
            table_.erase(oldest);
        }
        table_.emplace(*token, Entry{std::move(session), now});
    }
    notify(gone);
    return *token;
}

std::optional<PluginUISession> PluginPageSessions::find(const std::string& token) {
    if (token.empty()) return std::nullopt;
    std::optional<PluginUISession> found;
    std::vector<std::string> gone;
    {
        std::lock_guard lock(mu_);
        const auto now = clock_();
        gone = dropIdleLocked(now);
        if (auto it = table_.find(token); it != table_.end()) {
            it->second.lastUse = now;
            found = it->second.session;
        }
    }
    notify(gone);
    return found;
}

std::optional<PluginUISession> PluginPageSessions::findFolder(const std::string& dirName) {
    std::optional<PluginUISession> found;
    std::vector<std::string> gone;
    {
        std::lock_guard lock(mu_);
        gone = dropIdleLocked(clock_());
        std::chrono::steady_clock::time_point newest{};
        for (const auto& [t, e] : table_) {
            if (e.session.dirName != dirName || (found && e.lastUse < newest)) continue;
            found = e.session;
            newest = e.lastUse;
        }
    }
    notify(gone);
    return found;
}

bool PluginPageSessions::end(const std::string& token) {
    bool was = false;
    {
        std::lock_guard lock(mu_);
        was = table_.erase(token) > 0;
    }
    if (was) notify({token});
    return was;
}

size_t PluginPageSessions::size() const {
    std::lock_guard lock(mu_);
    return table_.size();
}

}  // namespace tarvok
