/*
 * Keeps the process-wide list of secret values and masks them in text. Readers take an immutable
 * snapshot of the list without the mutex; a writer copies the list, extends the copy and publishes
 * it, so a scan under way keeps the list it began with.
 */
#include "log/MaskedSecrets.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "log/LogScrubber.h"

namespace hv::log {
namespace {
using SecretList = std::vector<std::string>;

std::mutex gSecretsMutex;
std::atomic<bool> gHasSecrets{false};
std::atomic<std::uint64_t> gGeneration{0};
std::atomic<std::shared_ptr<const SecretList>> gSecrets{std::make_shared<const SecretList>()};

constexpr std::string_view kMask = "OBFUSCATED";

// The secret must not be empty: an empty one matches without advancing and the loop would never
// end. addMaskedSecret() turns those away.
void replaceAll(std::string& text, std::string_view secret) {
    std::string out;
    std::size_t from = 0;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, from)) {
        out.append(text, from, at - from);
        out.append(kMask);
        from = at + secret.size();
    }
    // A match always moves this past zero, so zero means nothing was found and the text stays as
    // it is.
    if (from == 0) return;
    out.append(text, from);
    text = std::move(out);
}
}  // namespace

void addMaskedSecret(std::string secret) {
    if (secret.empty()) return;
    std::lock_guard lock(gSecretsMutex);
    auto next = std::make_shared<SecretList>(*gSecrets.load());
    if (std::find(next->begin(), next->end(), secret) != next->end()) return;
    next->push_back(std::move(secret));
    // Longest first, so a secret that contains another registered one is masked whole.
    std::stable_sort(next->begin(), next->end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    // The list goes out before the flag and the generation. If the generation rose first, a text
    // scrubbed with the old list could be cached under the new number and keep showing the secret.
    gSecrets.store(std::move(next));
    gHasSecrets.store(true);
    gGeneration.fetch_add(1, std::memory_order_acq_rel);
}

std::uint64_t maskedSecretsGeneration() {
    return gGeneration.load(std::memory_order_acquire);
}

bool maskSecrets(std::string_view text, std::string& out) {
    if (!gHasSecrets.load(std::memory_order_acquire)) return false;
    const auto secrets = gSecrets.load();
    const auto found = std::find_if(secrets->begin(), secrets->end(),
                                    [&](const auto& secret) { return text.find(secret) != text.npos; });
    if (found == secrets->end()) return false;
    std::string masked(text);
    // The secrets before the first hit were just found to be absent, so replacing starts there.
    for (auto it = found; it != secrets->end(); ++it) replaceAll(masked, *it);
    out = std::move(masked);
    return true;
}

std::size_t cutBeforeSecrets(std::string_view text, std::size_t cut) {
    if (!gHasSecrets.load(std::memory_order_acquire) || cut == 0 || cut >= text.size()) return cut;
    const auto secrets = gSecrets.load();
    std::size_t safe = cut;
    for (const auto& secret : *secrets) {
        // Only occurrences that start in the last secret.size() - 1 bytes before the cut can span it.
        const std::size_t from = cut >= secret.size() ? cut - secret.size() + 1 : 0;
        for (auto at = text.find(secret, from); at != text.npos && at < cut; at = text.find(secret, at + 1)) {
            safe = std::min(safe, at);
        }
    }
    return safe;
}

}  // namespace hv::log
