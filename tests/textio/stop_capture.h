// Runs code that must end the run with a fatal stop, and returns its report.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "textio/console.h"

namespace textio_test {

template <class F>
std::string fatal_report(F&& f) {
  testing::internal::CaptureStderr();
  try {
    f();
  } catch (const textio::run_stop& s) {
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.status, 2);
    EXPECT_EQ(report.find('\n'), report.size() - 1) << "a report is one line";
    return report;
  }
  std::string report = testing::internal::GetCapturedStderr();
  ADD_FAILURE() << "expected a fatal stop";
  return report;
}

}  // namespace textio_test
