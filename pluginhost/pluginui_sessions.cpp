/*
 * Keeps two maps in step under one mutex: token to session, and folder name to the token last
 * opened or looked up. Opening a session and finding one by token both move the folder's entry,
 * which findFolder then follows. Lookups return copies, so callers use them without the lock.
 */
#include "pluginhost/pluginui_sessions.h"

#include "webshell/page_server_support.h"

namespace tarvok {

Result<std::string> PluginPageSessions::open(PluginUISession session) {
    auto token = webshell::randomHex128();
    if (!token) return fail("无法生成页面令牌");
    if (session.files && session.files->size() > kPluginPageMaxFiles) session.files->resize(kPluginPageMaxFiles);
    std::lock_guard lock(mu_);
    // The folder name is read before the next statement moves the session away.
    newestOfFolder_[session.dirName] = *token;
    table_.emplace(*token, std::move(session));
    return *token;
}

std::optional<PluginUISession> PluginPageSessions::find(const std::string& token) {
    if (token.empty()) return std::nullopt;
    std::lock_guard lock(mu_);
    auto it = table_.find(token);
    if (it == table_.end()) return std::nullopt;
    newestOfFolder_[it->second.dirName] = token;
    return it->second;
}

std::optional<PluginUISession> PluginPageSessions::findFolder(const std::string& dirName) const {
    std::lock_guard lock(mu_);
    auto newest = newestOfFolder_.find(dirName);
    if (newest == newestOfFolder_.end()) return std::nullopt;
    auto it = table_.find(newest->second);
    if (it == table_.end()) return std::nullopt;
    return it->second;
}

void PluginPageSessions::discard(const std::string& token) {
    std::lock_guard lock(mu_);
    auto it = table_.find(token);
    if (it == table_.end()) return;
    auto newest = newestOfFolder_.find(it->second.dirName);
    // An older session of the folder is not put back: findFolder returns nothing until a token of
    // that folder is opened or found again.
    if (newest != newestOfFolder_.end() && newest->second == token) newestOfFolder_.erase(newest);
    table_.erase(it);
}

size_t PluginPageSessions::size() const {
    std::lock_guard lock(mu_);
    return table_.size();
}

}  // namespace tarvok
