// SPDX-License-Identifier: Apache-2.0
// The clock the whole-run programs time with: seconds on the monotonic clock.
#pragma once

#include <time.h>

inline double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}
