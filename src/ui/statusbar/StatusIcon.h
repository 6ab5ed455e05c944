#pragma once

#include <QIcon>
#include <QString>

#include "connection/StatusIconState.h"

namespace hv::ui {

// The image name of each icon state; `userAttentionNeeded` shares the connected-error image.
QString statusIconImageName(connection::StatusIconState state);
QIcon statusIconImage(connection::StatusIconState state);

}  // namespace hv::ui
