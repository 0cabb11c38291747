#pragma once

#include <QString>

#include <optional>

// How log lines spell values: "true"/"false" for flags and "nil" for an absent value, so lines
// read the same wherever they are written.
QString word(bool value);
QString orNil(const std::optional<QString> &value);
