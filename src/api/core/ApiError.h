#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "api/core/DecodingError.h"
#include "api/core/ResponseError.h"

namespace hv::api {

// Every error an API completion can carry: a request error, a sign-in error or an answer that did not decode.
using ApiError = std::variant<ResponseError, LoginError, DecodingError>;

// Text for log lines: the request error's description, the decoding error's description, or the sign-in
// error's case name.
std::string describe(const ApiError& error);

// True when the error is the request error of that kind.
inline bool isResponseError(const ApiError& error, ResponseError::Kind kind) {
    const auto* response = std::get_if<ResponseError>(&error);
    return response && response->kind() == kind;
}

// The success value of a completion, or its error. Result<void> completions use std::monostate.
template <class T>
class Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(ApiError error) : state_(std::in_place_index<1>, std::move(error)) {}
    Result(ResponseError error) : state_(std::in_place_index<1>, std::move(error)) {}
    Result(DecodingError error) : state_(std::in_place_index<1>, std::move(error)) {}
    Result(LoginError error) : state_(std::in_place_index<1>, error) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    const ApiError& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, ApiError> state_;
};

using VoidResult = Result<std::monostate>;

// What the status call hands on besides the decoded status: the answer's status code (0 when none arrived)
// and its error, if any.
struct ApiResult {
    int statusCode = 0;
    std::optional<ApiError> error;
};

}  // namespace hv::api
