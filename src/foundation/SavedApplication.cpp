#include "foundation/SavedApplication.h"

#include <openssl/evp.h>

namespace hv {
namespace {
std::string base64Encode(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::optional<std::string> base64Decode(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out(3 * (text.size() / 4), '\0');
    const int written =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (written < 0) return std::nullopt;
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t size = static_cast<std::size_t>(written);
    if (!text.empty() && text[text.size() - 1] == '=') --size;
    if (text.size() > 1 && text[text.size() - 2] == '=') --size;
    out.resize(size);
    return out;
}
}  // namespace

nlohmann::ordered_json SavedApplication::toJson() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["displayName"] = displayName;
    out["bundleIdentifier"] = bundleIdentifier;
    out["icon"] = base64Encode(icon);
    return out;
}

std::optional<SavedApplication> SavedApplication::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto name = value.find("displayName");
    const auto identifier = value.find("bundleIdentifier");
    const auto icon = value.find("icon");
    if (name == value.end() || !name->is_string() || identifier == value.end() || !identifier->is_string() ||
        icon == value.end() || !icon->is_string()) {
        return std::nullopt;
    }
    auto bytes = base64Decode(icon->get<std::string>());
    if (!bytes) return std::nullopt;
    return SavedApplication{name->get<std::string>(), identifier->get<std::string>(), std::move(*bytes)};
}

}  // namespace hv
