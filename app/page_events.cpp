#include "app/page_events.h"

#include <mutex>

namespace tarvok {

void PageEvents::connect(EventEmitter* stream) {
    std::unique_lock lock(mu_);
    stream_ = stream;
}

bool PageEvents::emit(const std::string& name, const nlohmann::json& data) {
    // Held shared while sending, so the stream is never released under a sender; sending only
    // queues the event, and the stream never calls back.
    std::shared_lock lock(mu_);
    return stream_ && stream_->emit(name, data);
}

}  // namespace tarvok
