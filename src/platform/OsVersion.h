#pragma once
// The operating-system generation the connection rules are written against. This system
// always counts as the newest generation.

#include <cstdint>

namespace fonexor {

constexpr int kOsGenerationNewest = 6;
// The indicator that goes with generation 6.
constexpr uint32_t kOsIndicatorNewest = 2;

// Returns the generation (6); `indicator`, when given, receives its indicator (2).
int GetOSVersion(uint32_t* indicator = nullptr);

}  // namespace fonexor
