// Enumerations written once, as a list of X(name, value) rows, or X(name, value, text) where the
// name shown is not the enumerator's own, from which both the enumerators and their names come:
//   #define ORVANE_AV_STATES(X) X(Unknown, 0) X(Initial, 1)
//   enum class AvState : std::uint32_t { ORVANE_AV_STATES(ORVANE_ENUMERATOR) };
//   std::string_view StateName(AvState state) {
//       using enum AvState;
//       switch (state) { ORVANE_AV_STATES(ORVANE_ENUM_NAME_CASE) }
//       return "";
//   }
#pragma once

#define ORVANE_ENUMERATOR(name, value, ...) name = value,
#define ORVANE_ENUM_NAME_CASE(name, value, ...)                                                    \
    case name:                                                                                     \
        return ORVANE_ENUM_SECOND(~__VA_OPT__(, ) __VA_ARGS__, #name);
#define ORVANE_ENUM_SECOND(first, second, ...) second
