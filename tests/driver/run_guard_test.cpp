#include "driver/run_guard.h"

#include <gtest/gtest.h>

#include <new>

#include "driver/parallel_pass.h"

namespace {

// A pass that needs more memory than there is with more than `fits` threads.
struct hungry_pass {
  int fits;
  int* calls;
  void operator()(const model::dyn_array& m, int, double, model::mat1<double>& dst1,
                  model::vec1<double>& dssv) const {
    ++*calls;
    for (int k = 1; k <= m.nmp; ++k) {
      EXPECT_EQ(dst1(k, 1), 0.0) << "rows not zeroed for the retry";
      EXPECT_EQ(dssv(k), 0.0);
    }
    dst1(1, 1) = 1;
    dssv(1) = 1;
    if (driver::available_cpus() > fits) throw std::bad_alloc();
  }
};

struct cap_reset {
  ~cap_reset() { driver::cap_threads(0); }
};

TEST(fewer_threads_when_memory_runs_out, halves_the_threads_until_the_pass_fits) {
  const cap_reset reset;
  model::dyn_array m;
  m.nmp = 2;
  m.nlds = 1;
  m.pp.resize(1);
  m.pp(1) = 1;
  model::mat1<double> dst1(2, 10);
  model::vec1<double> dssv(2);
  const int cpus = driver::available_cpus();
  int calls = 0, releases = 0;
  const auto pass = driver::fewer_threads_when_memory_runs_out(hungry_pass{1, &calls}, [&] { ++releases; });
  pass(m, 1, 0.15, dst1, dssv);
  EXPECT_EQ(driver::available_cpus(), 1);
  EXPECT_EQ(dst1(1, 1), 1.0);
  int expected = 1;
  for (int n = cpus; n > 1; n /= 2) ++expected;
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(releases, expected);  // one per failure, one after the last load

  // With one thread the failure is final.
  dst1(1, 1) = 0;
  dssv(1) = 0;
  const auto never = driver::fewer_threads_when_memory_runs_out(hungry_pass{0, &calls});
  EXPECT_THROW(never(m, 1, 0.15, dst1, dssv), std::bad_alloc);
}

}  // namespace
