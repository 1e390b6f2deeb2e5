// Errors as values. An Error carries the message the user sees (most are
// Simplified Chinese sentences) and, optionally, the error it wraps. Shared
// errors such as "operation cancelled" are recognised by identity: each has a
// unique tag, and `is()` looks through the whole chain of causes.
#pragma once
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tarvok {

struct ErrorTag {
    const char* name;
};

class Error {
public:
    Error() = default;
    explicit Error(std::string message, const ErrorTag* tag = nullptr)
        : message_(std::move(message)), tag_(tag) {}

    // A new error whose text is `message` and which keeps `cause` inside it.
    static Error wrap(std::string message, Error cause) {
        Error e(std::move(message));
        e.cause_ = std::make_shared<Error>(std::move(cause));
        return e;
    }

    const std::string& message() const { return message_; }
    const Error* cause() const { return cause_.get(); }
    const ErrorTag* tag() const { return tag_; }

    // True when this error or any error it wraps carries `tag`.
    bool is(const ErrorTag& tag) const {
        for (const Error* e = this; e; e = e->cause()) {
            if (e->tag_ == &tag) return true;
        }
        return false;
    }
    bool is(const Error& sentinel) const { return sentinel.tag_ && is(*sentinel.tag_); }

private:
    std::string message_;
    const ErrorTag* tag_ = nullptr;
    std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

// The message of a Win32 error code in the system's language, without the trailing line break.
std::string win32Message(unsigned long code);
// An Error from GetLastError() (or the given code), prefixed with `what` and ": ".
Error lastError(std::string_view what);
Error win32Error(std::string_view what, unsigned long code);

}  // namespace tarvok
