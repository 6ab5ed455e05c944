/*
 * Turns a collector request body back into JSON: form decoding first, since escapes may hide
 * Base64 characters such as + and =, then Base64, then the parser.
 */
#include "analytics/queue/CollectorFixture.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace hv::analytics::test {
namespace {

std::string formDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after it; a cut-off one, such as a final %3, is copied as
        // it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else if (text[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string base64Decode(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0) throw std::runtime_error("not padded Base64: " + text);
    std::string out(text.size() / 4 * 3, '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) throw std::runtime_error("bad Base64");
    // EVP_DecodeBlock counts padding as zero bytes: QQ== gives 3, and taking off 2 leaves the one
    // real byte.
    std::size_t size = static_cast<std::size_t>(n);
    if (text.ends_with("==")) {
        size -= 2;
    } else if (text.ends_with("=")) {
        size -= 1;
    }
    out.resize(size);
    return out;
}

}  // namespace

nlohmann::json decodeBatch(const std::string& body) {
    // Checked before decoding, so an escaped %26 inside the value is not taken for a second field.
    if (!body.starts_with("data=") || body.find('&') != std::string::npos) {
        throw std::runtime_error("not one \"data\" field: " + body);
    }
    return nlohmann::json::parse(base64Decode(formDecode(body.substr(5))));
}

}  // namespace hv::analytics::test
