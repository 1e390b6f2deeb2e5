/*
 * Counts device failures to decide when access pauses, remembers folder identifier bytes by key,
 * and classifies errors by searching their message text. The guard blocks nothing by itself: a
 * caller asks downErr before going to the device and passes the outcome to note afterwards. Since
 * note relies on the text search, rewording a device message can change what counts towards a
 * pause.
 */
#include "transfer/mtp_health.h"

#include <fmt/format.h>

#include "base/diag_windows.h"
#include "base/text.h"
#include "fs/fileop_state.h"

namespace tarvok {

MtpHealth::MtpHealth(SteadyNow now) : now_(std::move(now)) {}

std::optional<Error> MtpHealth::downErr() const {
    const auto now = now_();
    std::lock_guard lock(mu_);
    if (!pauseEnd_ || now > *pauseEnd_) return std::nullopt;
    // The cast drops the fraction and the 1 makes up for it: 29.4 s left reads as 30, and the
    // message never says 0.
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(*pauseEnd_ - now).count() + 1;
    return Error(fmt::format("手机无响应，已暂停访问 {} 秒。请检查数据线，并在手机上选择「传输文件」/「管理文件」模式", left));
}

void MtpHealth::note(const Error* err) {
    const auto now = now_();
    bool paused = false;
    {
        std::lock_guard lock(mu_);
        if (!err) {
            // Only the count is cleared; a pause already running goes on to its end.
            count_ = 0;
            return;
        }
        if (!mtpIsDeviceError(err)) return;
        // The window runs from the first error counted, not the latest: errors at 0, 4 and 9 s
        // pause access, while with 0, 6 and 12 s the third starts a new count at 1.
        if (count_ > 0 && now - first_ <= kHealthErrorWindow) {
            ++count_;
        } else {
            count_ = 1;
            first_ = now;
        }
        if (count_ >= kHealthErrorsToPause) {
            pauseEnd_ = now + kHealthPause;
            count_ = 0;
            paused = true;
        }
    }
    // Logged after the block has released the lock, so other threads need not wait for the log.
    if (paused) cmdDiag("[mtp] 设备连续无响应，暂停访问 30s");
}

void MtpHealth::reset() {
    std::lock_guard lock(mu_);
    count_ = 0;
    pauseEnd_.reset();
}

std::optional<std::string> MtpDirCache::get(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
}

void MtpDirCache::put(const std::string& key, std::string bytes) {
    std::lock_guard lock(mu_);
    auto [it, added] = map_.insert_or_assign(key, std::move(bytes));
    if (!added) return;
    // Only new keys are counted, and drop does not lower the count. The 513th new key empties the
    // map, its own entry included, so a caller cannot rely on finding what it just put.
    if (++puts_ > kDirCacheMaxKeys) {
        map_.clear();
        puts_ = 0;
    }
}

void MtpDirCache::drop(const std::string& key) {
    std::lock_guard lock(mu_);
    map_.erase(key);
}

void MtpDirCache::clear() {
    std::lock_guard lock(mu_);
    map_.clear();
    puts_ = 0;
}

size_t MtpDirCache::size() const {
    std::lock_guard lock(mu_);
    return map_.size();
}

std::string mtpDirKey(const std::string& id, const std::vector<std::string>& names, size_t count) {
    std::string key = id + "|";
    for (size_t i = 0; i < count && i < names.size(); ++i) {
        // The separator keeps the names "a", "b" apart from the single name "ab". A count of 0
        // leaves "id|", the key of the device root.
        if (i) key += '\0';
        key += names[i];
    }
    return key;
}

bool isDeviceGoneErr(const Error* err) {
    if (!err || err->is(errOpCanceled)) return false;
    std::string text = err->message();
    // Only ASCII letters are folded; the bytes of the Chinese phrases lie outside A to Z and stay
    // intact.
    for (char& c : text) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    for (const char* needle : {"设备未连接", "设备已断开", "未找到设备", "device is not connected", "device not found"})
        if (text.find(needle) != std::string::npos) return true;
    return false;
}

bool mtpIsDeviceError(const Error* err) {
    if (!err) return false;
    if (isDeviceGoneErr(err)) return true;
    const std::string& text = err->message();
    // Checked before the broad words below, because a message such as 设备中找不到「a.txt」 contains 设备
    // itself and would otherwise count as a device error.
    if (text.find("找不到「") != std::string::npos || text.find("不是文件夹") != std::string::npos) return false;
    for (const char* needle : {"设备", "未连接", "断开", "无法打开"})
        if (text.find(needle) != std::string::npos) return true;
    return false;
}

}  // namespace tarvok
