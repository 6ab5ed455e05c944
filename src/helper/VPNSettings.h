#pragma once

// The helper's view of the tunnel settings record the application sends: one definition, shared through ipc/.
#include "ipc/VPNSettings.h"

namespace hv::helper {

using ipc::decodeVPNSettings;
using ipc::encodeVPNSettings;
using ipc::validate;
using ipc::VPNSettings;
using ipc::VPNSettingsError;
using ipc::vpnSettingsFromJson;

}  // namespace hv::helper
