#pragma once

namespace quorvel {

/// Stores `value` in `field` and says whether it changed: a view model's property emits its
/// change signal only then, so bindings never re-evaluate for an equal value.
/// Any thread that owns `field`.
template <class T>
bool assignIfChanged(T& field, const T& value) {
    if (field == value) {
        return false;
    }
    field = value;
    return true;
}

}  // namespace quorvel
