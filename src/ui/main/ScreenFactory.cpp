/*
 * Maps a key joined from a set name and an identifier, such as "Main.MainView", to a maker
 * function that make looks up and calls to build a screen.
 */
#include "ui/main/ScreenFactory.h"

namespace hv::ui {

ScreenFactory& ScreenFactory::shared() {
    static ScreenFactory factory;
    return factory;
}

void ScreenFactory::add(const std::string& storyboard, const std::string& identifier, Maker maker) {
    // A second add under the same key replaces the earlier maker.
    makers_[key(storyboard, identifier)] = std::move(maker);
}

bool ScreenFactory::has(const std::string& storyboard, const std::string& identifier) const {
    return makers_.count(key(storyboard, identifier)) > 0;
}

QWidget* ScreenFactory::make(const std::string& storyboard, const std::string& identifier,
                             const ScreenContext& context) const {
    auto it = makers_.find(key(storyboard, identifier));
    return it == makers_.end() ? nullptr : it->second(context);
}

}  // namespace hv::ui
