#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace hv::analytics {

// Where the support web form is, from the flag "macos_feedback_configuration".
struct FeedbackConfiguration {
    struct Payload {
        std::string url;    // address of the support web form
        std::string email;  // carried, not read
        std::string csi;    // query parameter that takes the support report's code
        std::string os;     // carried, not read

        bool operator==(const Payload&) const = default;
        // Exactly the keys "url", "email", "csi", "os".
        nlohmann::json toJson() const;
        static std::optional<Payload> fromJson(const nlohmann::json& value);
    };

    Payload payload;

    bool operator==(const FeedbackConfiguration&) const = default;

    // The flag's object with the four keys at its top level: none when it is empty, a key is missing or not
    // text, or "url" is not an absolute URL. Other keys are ignored.
    static std::optional<FeedbackConfiguration> fromDictionary(const nlohmann::json& dictionary);
};

}  // namespace hv::analytics
