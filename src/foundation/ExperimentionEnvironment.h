#pragma once

#include <optional>
#include <string_view>

namespace hv {

// The feature-flag environment whose mobile key the experiments use; stored as its text raw value.
enum class ExperimentionEnvironment : int { test = 0, beta = 1, alpha = 2, release = 3 };

constexpr std::string_view rawValue(ExperimentionEnvironment environment) {
    switch (environment) {
        case ExperimentionEnvironment::test:
            return "TEST";
        case ExperimentionEnvironment::beta:
            return "BETA";
        case ExperimentionEnvironment::alpha:
            return "ALPHA";
        case ExperimentionEnvironment::release:
            return "RELEASE";
    }
    return "RELEASE";
}

// Exact, case-sensitive match of a raw value.
constexpr std::optional<ExperimentionEnvironment> experimentionEnvironmentFromRawValue(
    std::string_view text) {
    for (auto environment : {ExperimentionEnvironment::test, ExperimentionEnvironment::beta,
                             ExperimentionEnvironment::alpha, ExperimentionEnvironment::release}) {
        if (rawValue(environment) == text) return environment;
    }
    return std::nullopt;
}

}  // namespace hv
