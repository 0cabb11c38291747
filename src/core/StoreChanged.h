#pragma once

#include <utility>

// Stores `value` into `field`; true when that changed what the field holds. Observable state
// announces itself only on a real change.
template <typename T>
bool storeChanged(T &field, T value)
{
    const bool changed = !(field == value);
    field = std::move(value);
    return changed;
}
