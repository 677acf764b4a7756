#pragma once

#include <cmath>
#include <cstdint>

// Fractional values become integers by rounding to the nearest, ties to the even integer,
// everywhere (settings files, curve indices). Values beyond the int32 range saturate.
inline std::int32_t roundHalfEven(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    const double r = std::nearbyint(value); // the default rounding mode is to nearest, even
    if (r >= 2147483647.0) {
        return INT32_MAX;
    }
    if (r <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(r);
}
