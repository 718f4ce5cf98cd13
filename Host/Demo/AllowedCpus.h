#pragma once

// The CPUs this process may run on, as its affinity gives them.

#include <vector>

namespace Demo {

std::vector<int> AllowedCpus();

} // namespace Demo
