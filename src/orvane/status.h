#pragma once
// Failures are values: an operation answers ok or carries the failure's text.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace orvane {

class Status {
public:
    Status() = default;
    static Status fail(std::string text) { return Status(std::move(text)); }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_; }

private:
    explicit Status(std::string text) : error_(std::move(text)), failed_(true) {}
    std::string error_;
    bool failed_ = false;
};

// A value, or the failure that stands in its place.
template <typename T>
class StatusOr {
public:
    StatusOr(T value) : value_(std::move(value)) {}
    // From anything that becomes a T (a pointer to a derived class).
    template <typename U>
        requires(std::is_convertible_v<U &&, T> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
                 !std::is_same_v<std::remove_cvref_t<U>, Status>)
    StatusOr(U&& value) : value_(T(std::forward<U>(value)))
    {
    }
    // From a failure; an ok Status here would carry no value, so it counts as one without text.
    StatusOr(Status failure) : status_(failure.ok() ? Status::fail("") : std::move(failure)) {}

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Status& status() const { return status_; }
    const std::string& error() const { return status_.error(); }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }

private:
    std::optional<T> value_;
    Status status_;
};

}  // namespace orvane
