// The progress bar of a front end, from the programmer's RecordIndex.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

// The bar's scale for a run of Records records: the number of records, but at least 1,
// since a bar whose maximum is 0 shows a busy animation or no fill instead of its fill.
inline int ProgressMaximum(size_t Records) {
    return static_cast<int>(std::clamp<size_t>(Records, 1, std::numeric_limits<int>::max()));
}

// The bar's position while the worker is at RecordIndex (0 or more) of Records records:
// the records already sent. With no records, nothing is left to send once programming
// has begun, so the bar is full (1 on the scale of 1).
inline int ProgressPosition(int32_t RecordIndex, size_t Records) {
    return Records == 0 ? 1 : RecordIndex;
}
