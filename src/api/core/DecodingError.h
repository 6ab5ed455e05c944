#pragma once

#include <string>
#include <utility>
#include <variant>

namespace hv::api {

// Why an answer or a stored record could not be decoded. Decoders throw it internally; it leaves the
// decoding component only as a value (DecodeResult).
struct DecodingError {
    enum class Kind : int {
        typeMismatch = 0,
        keyNotFound = 1,
        valueNotFound = 2,
        dataCorrupted = 3,
        intParsingFailed = 4,  // JsonDecodeError.IntParsingFailed
    };

    Kind kind = Kind::dataCorrupted;
    std::string codingPath;  // the key that failed, when known
    std::string description;

    bool operator==(const DecodingError&) const = default;
};

// JsonDecodeError.IntParsingFailed: a text field that must hold an integer does not.
inline DecodingError intParsingFailed(std::string key) {
    return {DecodingError::Kind::intParsingFailed, std::move(key), "The value cannot be converted to an Int"};
}

// The decoded value or the reason it could not be decoded.
template <class T>
class DecodeResult {
  public:
    DecodeResult(T value) : state_(std::move(value)) {}
    DecodeResult(DecodingError error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    const DecodingError& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, DecodingError> state_;
};

}  // namespace hv::api
