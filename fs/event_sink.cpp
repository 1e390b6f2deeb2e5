#include "fs/event_sink.h"

#include <mutex>
#include <utility>

namespace tarvok {

namespace {

class FunctionSink final : public EventSink {
public:
    explicit FunctionSink(std::function<void(const std::string&, const nlohmann::json&)> fn) : fn_(std::move(fn)) {}
    void emit(const std::string& name, const nlohmann::json& payload) override {
        if (fn_) fn_(name, payload);
    }

private:
    std::function<void(const std::string&, const nlohmann::json&)> fn_;
};

std::mutex sinkMu;  // guards `installed`; never held while an event is sent
std::shared_ptr<EventSink> installed;

std::shared_ptr<EventSink> currentSink() {
    std::lock_guard lock(sinkMu);
    return installed;
}

}  // namespace

std::shared_ptr<EventSink> eventSinkOf(std::function<void(const std::string&, const nlohmann::json&)> fn) {
    return std::make_shared<FunctionSink>(std::move(fn));
}

std::shared_ptr<EventSink> installEventSink(std::shared_ptr<EventSink> sink) {
    std::lock_guard lock(sinkMu);
    return std::exchange(installed, std::move(sink));
}

void sendEvent(const std::string& name, const nlohmann::json& payload) {
    if (auto sink = currentSink()) sink->emit(name, payload);
}

}  // namespace tarvok
