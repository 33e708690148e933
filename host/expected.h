// Results that carry either a value or the reason it could not be had. The host reports every
// failure as text next to a file name, so a reason is all an error needs to hold.

#ifndef RIPPLE_HOST_EXPECTED_H
#define RIPPLE_HOST_EXPECTED_H

#include <string>
#include <utility>
#include <variant>

namespace filterhost {

struct Failure {
    std::string reason;
};

template <class T>
class [[nodiscard]] Expected {
  public:
    Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Expected(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    T& operator*() { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& reason() const { return std::get<1>(state_).reason; }
    Failure failure() const { return std::get<1>(state_); }

  private:
    std::variant<T, Failure> state_;
};

// Success or a reason, for operations that produce nothing.
class [[nodiscard]] Status {
  public:
    Status() = default;
    Status(Failure failure) : failed_(true), reason_(std::move(failure.reason)) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& reason() const { return reason_; }
    Failure failure() const { return Failure{reason_}; }

  private:
    bool failed_ = false;
    std::string reason_;
};

}  // namespace filterhost

#endif  // RIPPLE_HOST_EXPECTED_H
