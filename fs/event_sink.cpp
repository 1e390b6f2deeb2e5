#include "fs/event_sink.h"

#include <utility>

#include "fs/fs_links.h"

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

}  // namespace

std::shared_ptr<EventSink> eventSinkOf(std::function<void(const std::string&, const nlohmann::json&)> fn) {
    return std::make_shared<FunctionSink>(std::move(fn));
}

void sendEvent(const std::string& name, const nlohmann::json& payload) {
    if (auto sink = fileSystemLinks()->events) sink->emit(name, payload);
}

}  // namespace tarvok
