/*
 * Answers configuration lookups from a JSON file, the environment and a built-in default, in that
 * order. A file that is unreadable, malformed or not an object becomes an empty object, so lookups
 * simply move on to the next source.
 */
#include "foundation/ClientConfiguration.h"

#include <cctype>
#include <cstdlib>

#include "platform/AtomicFile.h"
#include "platform/XdgPaths.h"

namespace hv {

ClientConfiguration::ClientConfiguration(nlohmann::json file)
    : file_(file.is_object() ? std::move(file) : nlohmann::json::object()) {}

std::filesystem::path ClientConfiguration::defaultPath() {
    return xdg::appConfigDir() / "client.json";
}

ClientConfiguration ClientConfiguration::load(const std::filesystem::path& file) {
    std::string text;
    // readFile() gives a true result on failure.
    if (readFile(file, text)) return ClientConfiguration(nlohmann::json::object());
    // With exceptions off, bad JSON yields a discarded value, which the constructor replaces with
    // an empty object.
    return ClientConfiguration(nlohmann::json::parse(text, nullptr, false));
}

const ClientConfiguration& ClientConfiguration::shared() {
    static const ClientConfiguration configuration = load(defaultPath());
    return configuration;
}

std::string ClientConfiguration::environmentName(std::string_view key) {
    std::string name = "HALVANE_";
    for (std::size_t i = 0; i < key.size(); ++i) {
        const auto c = static_cast<unsigned char>(key[i]);
        // Each capital after the first character gets its own underscore: "apiURL" becomes
        // HALVANE_API_U_R_L.
        if (std::isupper(c) && i > 0) name.push_back('_');
        name.push_back(static_cast<char>(std::toupper(c)));
    }
    return name;
}

std::string ClientConfiguration::value(std::string_view key, std::string_view builtIn) const {
    if (const auto it = file_.find(std::string(key)); it != file_.end() && it->is_string()) {
        return it->get<std::string>();
    }
    // An empty variable counts as unset, whereas an empty text in the file is returned as the
    // value.
    if (const char* env = std::getenv(environmentName(key).c_str()); env && *env) return env;
    return std::string(builtIn);
}

}  // namespace hv
