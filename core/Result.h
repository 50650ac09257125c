#pragma once
// How the program reports a failure: a result holds either a value or the failure, never both.
// Nothing in the HTTP client, the update client, the feedback post or the updater throws to say
// that something failed; each returns a Result.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace velmora {

struct Failure {
    std::string text;  // why, in words that can be shown as they are
    // The other side was never reached or never answered (no connection, no trusted
    // connection, no answer in time): the user is told to check the Internet connection.
    bool unreachable = false;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool Ok() const { return state_.index() == 0; }
    explicit operator bool() const { return Ok(); }

    // The value; only when Ok().
    T& operator*() { return std::get<0>(state_); }
    const T& operator*() const { return std::get<0>(state_); }
    T* operator->() { return &std::get<0>(state_); }
    const T* operator->() const { return &std::get<0>(state_); }

    // The failure; only when not Ok().
    const Failure& Fail() const { return std::get<1>(state_); }
    // The failure's text; empty when Ok().
    std::string Error() const { return Ok() ? std::string() : Fail().text; }

private:
    std::variant<T, Failure> state_;
};

// Success without a value, or a failure.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : failure_(std::move(failure)) {}

    bool Ok() const { return !failure_; }
    explicit operator bool() const { return Ok(); }
    const Failure& Fail() const { return *failure_; }
    std::string Error() const { return Ok() ? std::string() : failure_->text; }

private:
    std::optional<Failure> failure_;
};

}  // namespace velmora
