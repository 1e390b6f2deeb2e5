/*
 * Adapts a plain function to the EventEmitter interface; emit calls it synchronously on the
 * caller's thread, so a slow function delays the sender and an exception from it reaches the
 * sender.
 */
#include "base/event_emitter.h"

#include <utility>

namespace tarvok {

namespace {

class FunctionEmitter final : public EventEmitter {
public:
    explicit FunctionEmitter(std::function<void(const std::string&, const nlohmann::json&)> fn) : fn_(std::move(fn)) {}
    bool emit(const std::string& name, const nlohmann::json& data) override {
        fn_(name, data);
        return true;
    }

private:
    std::function<void(const std::string&, const nlohmann::json&)> fn_;
};

}  // namespace

std::shared_ptr<EventEmitter> emitterOf(std::function<void(const std::string&, const nlohmann::json&)> fn) {
    return std::make_shared<FunctionEmitter>(std::move(fn));
}

}  // namespace tarvok
