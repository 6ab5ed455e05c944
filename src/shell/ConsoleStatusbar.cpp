/*
 * Writes the status icon's state to the sink as one line of text.
 */
#include "shell/ConsoleStatusbar.h"

namespace hv::app {

void ConsoleStatusbar::setStatusIconState(connection::StatusIconState state) {
    // Indexed by the state's numeric value, so the order must follow the enum.
    static constexpr const char* names[] = {"normal", "connected", "connectedError", "userAttentionNeeded",
                                            "error"};
    const auto index = static_cast<int>(state);
    sink_(std::string("Status icon: ") + (index >= 0 && index < 5 ? names[index] : "unknown"));
}

}  // namespace hv::app
