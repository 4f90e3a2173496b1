#pragma once

#include "support/test_env.hpp"

namespace quedra::testing {

// Sets or unsets one environment variable for a test and restores it after.
using EnvGuard = testenv::ScopedEnv;

}  // namespace quedra::testing
