/*
 * Keeps secret items as entries of one JSON document, the secret bytes in base64 and the other
 * texts as plain strings. The public operations hold the instance's mutex while they parse the
 * whole file with load(), work on the items it returns and, after a change, write them all back
 * with save(). The load status steers them: a missing file counts as an empty store, a read error
 * stops every change, and a file that does not parse stops removals but is moved aside by a write.
 */
#include "platform/secret/FileSecretStore.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/AtomicFile.h"
#include "platform/XdgPaths.h"

namespace hv {
namespace {
using nlohmann::json;

std::string encodeBase64(const std::string& bytes) {
    // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte; its return value leaves
    // the NUL out, so the resize cuts it off. Five bytes need 4 * ((5 + 2) / 3) = 8 characters, so
    // a buffer of 9.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<std::string> decodeBase64(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    if (text.empty()) return std::string();
    std::string out(text.size() / 4 * 3, '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    std::size_t length = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    if (text.back() == '=') --length;
    // For "QQ==" the block decodes to 3 bytes and both checks take one off, leaving the single
    // byte 'A'.
    if (text.size() >= 2 && text[text.size() - 2] == '=') --length;
    out.resize(length);
    return out;
}

SecretStatus failure(SecretError code, std::string message) {
    return {code, std::move(message)};
}

bool sameItem(const SecretItem& item, const std::string& service, const std::string& account) {
    return item.service == service && item.account == account;
}
}  // namespace

FileSecretStore::FileSecretStore(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path FileSecretStore::defaultPath() {
    return xdg::appDataDir() / "secrets.json";
}

// Callers hold mutex_, which is not recursive, so neither this method nor save() may lock it.
FileSecretStore::Loaded FileSecretStore::load() {
    Loaded loaded;
    std::string text;
    if (const auto ec = readFile(file_, text)) {
        // No file yet: the status stays ok and the list empty, so the first write can go on to
        // create it.
        if (ec == std::errc::no_such_file_or_directory) return loaded;
        loaded.status = failure(SecretError::failed, "cannot read " + file_.string() + ": " + ec.message());
        return loaded;
    }
    // With exceptions switched off, malformed text gives a discarded value, which is not an object
    // and so fails the check below.
    const json document = json::parse(text, nullptr, false);
    if (!document.is_object() || !document.contains("items") || !document["items"].is_array()) {
        loaded.status = failure(SecretError::unavailable, "unreadable secret file " + file_.string());
        return loaded;
    }
    for (const auto& entry : document["items"]) {
        auto text = [&](const char* key) -> std::optional<std::string> {
            const auto it = entry.find(key);
            if (it == entry.end() || !it->is_string()) return std::nullopt;
            return it->get<std::string>();
        };
        if (!entry.is_object()) continue;
        auto service = text("service");
        auto account = text("account");
        auto secret = text("secret");
        std::optional<std::string> bytes = secret ? decodeBase64(*secret) : std::nullopt;
        if (!service || !account || !bytes) continue;  // one damaged entry does not hide the others
        loaded.items.push_back({std::move(*service), std::move(*account), std::move(*bytes),
                                text("label").value_or(""), text("comment").value_or("")});
    }
    return loaded;
}

SecretStatus FileSecretStore::save(const std::vector<SecretItem>& items) {
    json list = json::array();
    for (const auto& item : items) {
        // dump() throws on strings that are not UTF-8. Base64 keeps the secret's arbitrary bytes
        // clear of that, and write() checks the other texts beforehand.
        list.push_back({{"service", item.service},
                        {"account", item.account},
                        {"label", item.label},
                        {"comment", item.comment},
                        {"secret", encodeBase64(item.secret)}});
    }
    const json document = {{"version", 1}, {"items", std::move(list)}};
    std::error_code ec;
    const auto folder = file_.parent_path();
    // Only a folder created here gets its mode set; an existing one keeps its permissions. A bare
    // file name has an empty parent and needs no folder.
    if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        if (!ec) ::chmod(folder.c_str(), 0700);
    }
    if (const auto error = writeFileAtomically(file_, document.dump(), 0600)) {
        return failure(SecretError::failed, "cannot write " + file_.string() + ": " + error.message());
    }
    return SecretStatus::success();
}

// A failed load looks the same as a missing item here; list() is the call that passes the status
// on.
std::optional<SecretItem> FileSecretStore::read(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    auto loaded = load();
    for (auto& item : loaded.items) {
        if (sameItem(item, service, account)) return std::move(item);
    }
    return std::nullopt;
}

SecretList FileSecretStore::list(const std::string& service) {
    std::lock_guard lock(mutex_);
    auto loaded = load();
    SecretList result;
    result.status = loaded.status;
    for (auto& item : loaded.items) {
        if (item.service == service) result.items.push_back(std::move(item));
    }
    return result;
}

SecretStatus FileSecretStore::write(const SecretItem& item) {
    for (const auto* text : {&item.service, &item.account, &item.label, &item.comment}) {
        if (!isValidUtf8(*text)) return failure(SecretError::invalidArgument, "attribute is not UTF-8");
    }
    std::lock_guard lock(mutex_);
    auto loaded = load();
    // Saving now would replace a file whose items could not be read with one holding just the new
    // item.
    if (loaded.status.code == SecretError::failed) return loaded.status;
    if (loaded.status.code == SecretError::unavailable) {
        // A damaged file would otherwise block every later write; keep it aside for recovery by hand.
        std::error_code ec;
        std::filesystem::rename(file_, file_.string() + ".unreadable", ec);
        if (ec)
            return failure(SecretError::failed, "cannot move aside " + file_.string() + ": " + ec.message());
    }
    // After a move aside this list is empty, so save() starts a new file with just the one item.
    auto& items = loaded.items;
    const auto it = std::find_if(items.begin(), items.end(), [&](const SecretItem& x) {
        return sameItem(x, item.service, item.account);
    });
    // Replacing in place keeps the item's position and new items go to the end, so the file's
    // order stays oldest first, as list() returns it.
    if (it != items.end()) {
        *it = item;
    } else {
        items.push_back(item);
    }
    return save(items);
}

SecretStatus FileSecretStore::remove(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    auto loaded = load();
    if (!loaded.status.ok()) return loaded.status;
    const auto before = loaded.items.size();
    std::erase_if(loaded.items, [&](const SecretItem& x) { return sameItem(x, service, account); });
    // An unchanged size means nothing matched, and the file is not rewritten.
    if (loaded.items.size() == before) return failure(SecretError::notFound, "item not found");
    return save(loaded.items);
}

SecretStatus FileSecretStore::removeAll(const std::string& service) {
    std::lock_guard lock(mutex_);
    auto loaded = load();
    if (!loaded.status.ok()) return loaded.status;
    const auto removed =
        std::erase_if(loaded.items, [&](const SecretItem& x) { return x.service == service; });
    if (removed == 0) return SecretStatus::success();
    return save(loaded.items);
}

}  // namespace hv
