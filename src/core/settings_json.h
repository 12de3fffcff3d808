// Internal to the settings store and the users store: value conversions between settings and
// JSON, and the tolerant group reader used when loading config.json.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/emulator_settings.h"

// Every settings group, for the instantiations each group needs.
#define ORVANE_FOR_EACH_SETTINGS_GROUP(X)                                                          \
    X(GeneralSettings)                                                                             \
    X(NetworkSettings)                                                                             \
    X(LogSettings)                                                                                 \
    X(DebugSettings)                                                                               \
    X(InputSettings)                                                                               \
    X(AudioSettings)                                                                               \
    X(GPUSettings)                                                                                 \
    X(VulkanSettings)

namespace SettingsJson {

using json = nlohmann::json;

[[noreturn]] inline void ThrowTypeError(std::string_view expected, const json& j) {
    throw json::type_error::create(
        302, fmt::format("type must be {}, but is {}", expected, j.type_name()), &j);
}

template <typename T>
[[noreturn]] void ThrowOutOfRange(const json& j) {
    constexpr bool is_signed = std::numeric_limits<T>::is_signed;
    throw json::out_of_range::create(
        406,
        fmt::format("number {} does not fit an {} {}-bit integer",
                    j.dump(-1, ' ', false, json::error_handler_t::replace),
                    is_signed ? "signed" : "unsigned", std::numeric_limits<T>::digits + is_signed),
        &j);
}

// Any number (a fraction cut toward zero) or true/false as 1/0; a value outside T's range is
// refused rather than wrapped.
template <typename T>
T ToInteger(const json& j) {
    using Limits = std::numeric_limits<T>;
    switch (j.type()) {
    case json::value_t::boolean:
        return j.get<bool>() ? T{1} : T{0};
    case json::value_t::number_integer: {
        const std::int64_t v = j.get<std::int64_t>();
        if (v < 0 ? (!Limits::is_signed || v < static_cast<std::int64_t>(Limits::min()))
                  : static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(Limits::max())) {
            ThrowOutOfRange<T>(j);
        }
        return static_cast<T>(v);
    }
    case json::value_t::number_unsigned: {
        const std::uint64_t v = j.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(Limits::max())) {
            ThrowOutOfRange<T>(j);
        }
        return static_cast<T>(v);
    }
    case json::value_t::number_float: {
        const double d = std::trunc(j.get<double>());
        // max() + 1 is a power of two and exact as a double; NaN fails both tests.
        if (!(d >= static_cast<double>(Limits::min()) &&
              d < static_cast<double>(Limits::max()) + 1.0)) {
            ThrowOutOfRange<T>(j);
        }
        return static_cast<T>(d);
    }
    default:
        ThrowTypeError("number", j);
    }
}

template <typename T>
T FromJson(const json& j) {
    if constexpr (std::is_same_v<T, bool>) {
        if (!j.is_boolean()) {
            ThrowTypeError("boolean", j);
        }
        return j.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        return ToInteger<T>(j);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!j.is_number()) {
            ThrowTypeError("number", j);
        }
        return j.get<T>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!j.is_string()) {
            ThrowTypeError("string", j);
        }
        return j.get<std::string>();
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        if (!j.is_string()) {
            ThrowTypeError("string", j);
        }
        return std::filesystem::path{j.get_ref<const std::string&>()};
    } else {
        static_assert(std::is_same_v<T, std::vector<GameInstallDir>>);
        if (!j.is_array()) {
            ThrowTypeError("array", j);
        }
        std::vector<GameInstallDir> dirs;
        dirs.reserve(j.size());
        for (const json& element : j) {
            GameInstallDir dir;
            from_json(element, dir);
            dirs.push_back(std::move(dir));
        }
        return dirs;
    }
}

template <typename T>
json ToJson(const T& value) {
    if constexpr (std::is_same_v<T, std::filesystem::path>) {
        return value.string();
    } else {
        return json(value);
    }
}

template <typename T>
std::string ChangeText(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "1" : "0";
    } else if constexpr (std::is_floating_point_v<T>) {
        return fmt::format("{:g}", value);
    } else if constexpr (std::is_integral_v<T>) {
        return fmt::format("{}", value);
    } else {
        return value;
    }
}

// The user value of a setting, by reference where it is not a scalar.
template <typename T>
decltype(auto) UserValueOf(const Setting<T>& setting) {
    if constexpr (std::is_arithmetic_v<T>) {
        return static_cast<T>(setting.value);
    } else {
        return (setting.value);
    }
}

// "General", "Network", ... for a group record type.
template <typename Group>
std::string_view GroupName();

// Step of loading one group: `member` (the file's object for the group) is laid over the
// group's JSON form and a default-constructed record takes every key from that; a key whose
// value breaks the reading rules keeps the group's current user value. Each refusal adds
// "<Group>.<key>: <reason>" (or "<Group>: <reason>" for a member that is no object) to
// `errors`. Returns false when anything was refused.
template <typename Group>
bool LoadGroup(const json& member, Group& group, std::vector<std::string>& errors);

} // namespace SettingsJson
