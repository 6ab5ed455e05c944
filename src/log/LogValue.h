#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "log/Log.h"

namespace hv::log {

// The type name a value record shows: a few plain names, else the compiler's name without namespaces.
template <class T>
std::string valueTypeName() {
    if constexpr (std::is_same_v<T, bool>) {
        return "Bool";
    } else if constexpr (std::is_integral_v<T>) {
        return "Int";
    } else if constexpr (std::is_floating_point_v<T>) {
        return "Double";
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return "String";
    } else {
        int status = 0;
        char* demangled = abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status);
        std::string name = status == 0 && demangled ? demangled : typeid(T).name();
        std::free(demangled);
        const auto template_ = name.find('<');
        const auto scope = name.rfind("::", template_);
        return scope == std::string::npos ? name : name.substr(scope + 2);
    }
}

template <class T>
std::string describeValue(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return std::string(std::string_view(value));
    } else {
        std::ostringstream out;
        out << value;
        return out.str();
    }
}

// The text of a value record: "= " followed by the value's type name, ": " and its description, or
// "= nil" when there is no value.
template <class T>
std::string valueRecordText(const T& value) {
    return "= " + valueTypeName<T>() + ": " + describeValue(value);
}
template <class T>
std::string valueRecordText(const std::optional<T>& value) {
    return value ? valueRecordText(*value) : std::string("= nil");
}

}  // namespace hv::log

// A record that shows a value with its type. Values that may hold outside text are scrubbed by the caller.
#define HV_LOG_VALUE(level, value) HV_LOG(level, ::hv::log::valueRecordText(value))
