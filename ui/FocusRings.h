#pragma once

// The Enter key in a model-dimension field moves the focus around a fixed ring of that
// model's fields (indices as in tracking/Models.h): clip z1 → y1 → y2 → z2 → z1;
// cap y → z → x → y; four-LED z1 → y1 → y2 → z2 → x1 → z1.

#include "tracking/Models.h"

namespace ui {

inline int nextClipField(int field) {
    switch (field) {
    case ClipField::Z1:
        return ClipField::Y1;
    case ClipField::Y1:
        return ClipField::Y2;
    case ClipField::Y2:
        return ClipField::Z2;
    default:
        return ClipField::Z1;
    }
}

inline int nextCapField(int field) {
    switch (field) {
    case CapField::Y:
        return CapField::Z;
    case CapField::Z:
        return CapField::X;
    default:
        return CapField::Y;
    }
}

inline int nextFourPointField(int field) {
    switch (field) {
    case FourPointField::Z1:
        return FourPointField::Y1;
    case FourPointField::Y1:
        return FourPointField::Y2;
    case FourPointField::Y2:
        return FourPointField::Z2;
    case FourPointField::Z2:
        return FourPointField::X1;
    default:
        return FourPointField::Z1;
    }
}

} // namespace ui
