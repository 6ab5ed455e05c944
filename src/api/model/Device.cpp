/*
 * Decodes one signed-in installation from JSON: the id and token come from the top level, the name
 * and platform from the nested consumer object.
 */
#include "api/model/Device.h"

namespace hv::api {

DeviceType deviceTypeFrom(std::string_view text) {
    if (text == "mac") return DeviceType::mac;
    if (text == "ios") return DeviceType::ios;
    if (text == "win") return DeviceType::windows;
    if (text == "android") return DeviceType::android;
    return DeviceType::other;
}

Device Device::fromJson(const Json& value) {
    const Json& object = json::object(value, "Device");
    Device device;
    const std::string idText = json::requiredString(object, "id");
    const auto id = parseDecimalInt(idText);
    // The id travels as text: "42" becomes 42, while "4x" gives no number and throws, so a Device
    // never leaves here with the default id 0 in place of an unreadable one.
    if (!id) throw intParsingFailed("id");
    device.id = *id;
    device.token = json::requiredString(object, "token");
    device.deviceName = json::optionalString(object, "machine_name");
    if (auto created = json::optionalString(object, "created")) device.created = parseUtcDateTime(*created);
    const Json& consumer = json::required(object, "consumer");
    if (!consumer.is_object()) json::throwTypeMismatch("consumer", "Dictionary");
    device.name = json::optionalString(consumer, "name");
    device.type = deviceTypeFrom(json::requiredString(consumer, "device_type"));
    return device;
}

}  // namespace hv::api
