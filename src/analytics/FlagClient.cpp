/*
 * Builds, validates and serializes flag contexts. The builders gather values and leave the checks
 * on key, kind and nesting to build(), which returns either a context or an error. toJson() does
 * not check again, so it relies on contexts having come through a builder.
 */
#include "analytics/FlagClient.h"

#include <set>

namespace hv::analytics {
namespace {

// "kind" and "multi" are reserved because a multi-kind object uses each kind as a member name
// beside its own "kind": "multi" marker.
bool isValidKind(const std::string& kind) {
    if (kind.empty() || kind == "kind" || kind == "multi") return false;
    for (const char ch : kind) {
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                        ch == '.' || ch == '-' || ch == '_';
        if (!ok) return false;
    }
    return true;
}

// Inside a multi-kind object the kind is already the member name, so withKind is false there.
nlohmann::json singleJson(const FlagContext& context, bool withKind) {
    nlohmann::json out = nlohmann::json::object();
    if (withKind) out["kind"] = context.kind;
    out["key"] = context.key;
    if (context.anonymous) out["anonymous"] = true;
    // Written last, so an attribute named "key" would replace the real key; trySetValue() refuses
    // such names.
    for (const auto& [name, value] : context.attributes) out[name] = value;
    return out;
}

}  // namespace

nlohmann::json FlagContext::toJson() const {
    if (!isMulti()) return singleJson(*this, true);
    nlohmann::json out = {{"kind", "multi"}};
    for (const auto& context : contexts) out[context.kind] = singleJson(context, false);
    return out;
}

FlagContextBuilder& FlagContextBuilder::kind(std::string kind) {
    context_.kind = std::move(kind);
    return *this;
}

bool FlagContextBuilder::trySetValue(const std::string& name, FlagValue value) {
    if (name.empty() || name == "kind" || name == "key" || name == "anonymous" || name == "_meta")
        return false;
    // Setting the same name twice keeps the later value.
    context_.attributes[name] = std::move(value);
    return true;
}

FlagContextBuilder& FlagContextBuilder::anonymous(bool value) {
    context_.anonymous = value;
    return *this;
}

std::variant<FlagContext, FlagClientError> FlagContextBuilder::build() const {
    if (context_.key.empty()) return FlagClientError{"The context key is empty"};
    if (!isValidKind(context_.kind))
        return FlagClientError{"The context kind \"" + context_.kind + "\" is invalid"};
    return context_;
}

FlagMultiContextBuilder& FlagMultiContextBuilder::addContext(FlagContext context) {
    contexts_.push_back(std::move(context));
    return *this;
}

std::variant<FlagContext, FlagClientError> FlagMultiContextBuilder::build() const {
    if (contexts_.empty()) return FlagClientError{"A multi-kind context needs at least one context"};
    std::set<std::string> kinds;
    for (const auto& context : contexts_) {
        if (context.isMulti()) return FlagClientError{"A multi-kind context cannot hold another"};
        // insert() reports false in `second` for a kind already seen. Two "user" contexts would
        // otherwise share one member in toJson(), and the later would overwrite the earlier.
        if (!kinds.insert(context.kind).second) {
            return FlagClientError{"A multi-kind context holds the kind \"" + context.kind + "\" twice"};
        }
    }
    // A lone context is returned as itself, so isMulti() is false and its JSON stays flat:
    // {"kind": "user", "key": "a"} rather than a "multi" wrapper.
    if (contexts_.size() == 1) return contexts_.front();
    FlagContext multi;
    multi.kind = "multi";
    multi.contexts = contexts_;
    return multi;
}

}  // namespace hv::analytics
