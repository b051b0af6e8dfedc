// Failures that travel up to the run's top-level handler.
#pragma once

#include <cstdint>
#include <string>

namespace vantorel {

// Base of every failure the tool raises itself. It carries a message and the
// code address it was raised at, which the failure report prints. A root of
// its own, not std::exception (docs/compatibility.md).
class Exception {
public:
    Exception(std::string message, std::uintptr_t raise_address)
        : message_(std::move(message)), raise_address_(raise_address) {}
    virtual ~Exception() = default;

    virtual const char* ClassName() const { return "Exception"; }
    const std::string& Message() const { return message_; }
    std::uintptr_t RaiseAddress() const { return raise_address_; }

private:
    std::string message_;
    std::uintptr_t raise_address_;
};

// A write to the INI file failed.
class EIniFileException : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const override { return "EIniFileException"; }
};

// The section list exists but could not be opened or read to its end.
class EInOutError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const override { return "EInOutError"; }
};

// Address of the instruction after the call to this function: the raising
// site when called in the throw expression.
std::uintptr_t CallerAddress();

}  // namespace vantorel
