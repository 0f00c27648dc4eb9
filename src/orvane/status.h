#pragma once
// Failures are values: an operation answers ok or carries the failure's text.

#include <string>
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

}  // namespace orvane
