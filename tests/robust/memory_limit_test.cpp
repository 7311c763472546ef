// The 50 000-point job under a limit of 200 MB on the address space, with
// both programs, and of 150 MB (where on many CPUs the full team does not
// fit, and the passes go on with fewer threads): it completes with the
// bytes of a run without the limit. (The time it takes is a benchmark
// figure, not asserted here.)
#include <string>

#include "tests/robust/robust_run.h"

namespace {

using namespace robust_test;

TEST(memory_limit, the_big_job_completes_with_the_same_bytes_under_200_mb) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers reserve terabytes of shadow memory: no limit fits";
#endif
  const std::string input = points_model(50000);
  for (const std::string& program : {std::string(LAYERED_EXE), precise_program()}) {
    SCOPED_TRACE(program);
    const auto outputs = [&](rlim_t megabytes) {
      const scratch s;
      write_file(s.dir / "input.dat", input);
      run_options o;
      o.program = program;
      if (megabytes > 0) o.address_space = megabytes << 20;
      const run_result r = run_in(s.dir, o);
      EXPECT_EQ(r.status, 0) << megabytes << " MB: " << r.err;
      std::map<std::string, std::string> out;
      for (const char* f : {"XYZ.TXT", "EIGEN.TXT", "RESPONCE.CSV"}) out[f] = read_file(s.dir / f);
      return out;
    };
    const auto unlimited = outputs(0);
    EXPECT_GT(unlimited.at("RESPONCE.CSV").size(), 50000u);
    EXPECT_TRUE(outputs(200) == unlimited);
    EXPECT_TRUE(outputs(150) == unlimited);
  }
}

}  // namespace
