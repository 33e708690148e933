// Results that carry either a value or the reason it could not be had. The host reports every
// failure as text next to a file name; the kind beside the text says which step failed, for
// callers and tests that must not depend on the wording.

#ifndef RIPPLE_HOST_EXPECTED_H
#define RIPPLE_HOST_EXPECTED_H

#include <string>
#include <utility>
#include <variant>

namespace filterhost {

// The step a failure happened in. Codecs leave it unset; the step that called them sets it.
enum class ErrorKind {
    kUnspecified,
    kUsage,      // the command line, found before anything runs
    kModule,     // loading the filter module or making its filter
    kRead,       // opening or reading an input
    kDecode,     // an input that is not a picture this build reads, or a damaged one
    kFilter,     // the filter's Apply
    kWrite,      // encoding, writing or replacing an output
    kResources,  // memory ran out (the last kind: the exit status table counts on it)
};

const char* ErrorKindName(ErrorKind kind);

struct Failure {
    std::string reason;
    ErrorKind kind = ErrorKind::kUnspecified;
};

// The failure with `kind`, unless it already has one: the innermost step that knows wins.
inline Failure WithKind(Failure failure, ErrorKind kind) {
    if (failure.kind == ErrorKind::kUnspecified) {
        failure.kind = kind;
    }
    return failure;
}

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
    ErrorKind kind() const { return std::get<1>(state_).kind; }
    Failure failure() const { return std::get<1>(state_); }

  private:
    std::variant<T, Failure> state_;
};

// Success or a reason, for operations that produce nothing.
class [[nodiscard]] Status {
  public:
    Status() = default;
    Status(Failure failure)
        : failed_(true), reason_(std::move(failure.reason)), kind_(failure.kind) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& reason() const { return reason_; }
    ErrorKind kind() const { return kind_; }
    Failure failure() const { return Failure{reason_, kind_}; }

  private:
    bool failed_ = false;
    std::string reason_;
    ErrorKind kind_ = ErrorKind::kUnspecified;
};

inline const char* ErrorKindName(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::kUnspecified:
            return "unspecified";
        case ErrorKind::kUsage:
            return "usage";
        case ErrorKind::kModule:
            return "module";
        case ErrorKind::kRead:
            return "read";
        case ErrorKind::kDecode:
            return "decode";
        case ErrorKind::kFilter:
            return "filter";
        case ErrorKind::kWrite:
            return "write";
        case ErrorKind::kResources:
            return "resources";
    }
    return "unspecified";
}

}  // namespace filterhost

#endif  // RIPPLE_HOST_EXPECTED_H
