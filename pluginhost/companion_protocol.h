// The line protocol between the program and its companion children: JSON-RPC 2.0, one JSON
// object per line on the child's standard input and output. Requests carry a number and a
// method, responses the request's number and a result or an error, notifications a method and
// no number (null).
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tarvok {

struct CompanionErr {
    int64_t code = 0;
    std::string message;
};

// Error codes of the protocol.
inline constexpr int64_t kCompanionExited = -32000;        // made by the parent: the child ended
inline constexpr int64_t kCompanionUnknownMethod = -32601;  // from the child
inline constexpr int64_t kCompanionBadParams = -32602;      // from the child

struct CompanionMsg {
    std::optional<int64_t> id;       // null in notifications
    std::string method;              // written when not empty
    nlohmann::ordered_json params;   // written when not null
    nlohmann::ordered_json result;   // written when not null
    std::optional<CompanionErr> error;

    bool isResponse() const { return id.has_value(); }
    bool isNotification() const { return !id && !method.empty(); }
};

// The message as one line without its line end, keys in the order jsonrpc, id, method, params,
// result, error. Fails (nullopt) only for values JSON cannot carry (text that is not UTF-8).
std::optional<std::string> companionLine(const CompanionMsg& msg);

// A line read from the other side (a carriage return before its end already dropped); nullopt for
// a line that is not a JSON object or whose members have the wrong types.
std::optional<CompanionMsg> parseCompanionLine(std::string_view line);

// Splits a byte stream into lines of at most `maxLine` bytes (without the line feed, a carriage
// return before it dropped). Its buffer starts small and grows as lines need.
class LineSplitter {
public:
    explicit LineSplitter(size_t maxLine) : maxLine_(maxLine) {}
    // Adds bytes read; calls `onLine` for every whole line. Answers false once a line grew past
    // the limit (the stream is then unusable).
    template <class OnLine>
    bool feed(std::string_view bytes, OnLine&& onLine) {
        for (char c : bytes) {
            if (c == '\n') {
                if (!buf_.empty() && buf_.back() == '\r') buf_.pop_back();
                onLine(std::string_view(buf_));
                buf_.clear();
                continue;
            }
            if (buf_.size() >= maxLine_) return false;
            buf_.push_back(c);
        }
        return true;
    }

private:
    size_t maxLine_;
    std::string buf_;
};

}  // namespace tarvok
