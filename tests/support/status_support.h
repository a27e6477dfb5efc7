// Test helpers for host operations that return a Status or a Result: Must
// expects success (a failure is a failed expectation naming the file and
// the DOS code) and gives the value, or the value type's default after a
// failure.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "host/status.h"

namespace telmor::test {

inline void Must(const Status& s) { EXPECT_TRUE(s.Ok()) << FileErrorLine(s); }

template <class T>
T Must(Result<T> r) {
  EXPECT_TRUE(r.Ok()) << FileErrorLine(r.status());
  return r.Ok() ? std::move(r.Value()) : T{};
}

}  // namespace telmor::test

namespace telmor {
using test::Must;
}  // namespace telmor
