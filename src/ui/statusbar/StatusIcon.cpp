/*
 * Maps a connection state to an image name and loads the icon under that name, so icon and name
 * stay in step.
 */
#include "ui/statusbar/StatusIcon.h"

#include "ui/controls/Images.h"

namespace hv::ui {

QString statusIconImageName(connection::StatusIconState state) {
    using connection::StatusIconState;
    switch (state) {
        case StatusIconState::normal:
            return QStringLiteral("statusbar_icon_normal");
        case StatusIconState::connected:
            return QStringLiteral("statusbar_icon_connected");
        case StatusIconState::connectedError:
        case StatusIconState::userAttentionNeeded:
            return QStringLiteral("statusbar_icon_connected_error");
        case StatusIconState::error:
            return QStringLiteral("statusbar_icon_normal_error_black");
    }
    // Reached by a value outside the listed states, which gets the normal icon; without a
    // `default`, compilers can warn about an unhandled enumerator.
    return QStringLiteral("statusbar_icon_normal");
}

QIcon statusIconImage(connection::StatusIconState state) {
    return Images::named(statusIconImageName(state));
}

}  // namespace hv::ui
