// Memory running out in the kernel, after the reports were opened, ends the
// run with a fatal report (status 2), not a crash: the unfinished reports go
// with their temporary files, the old reports and response file stay.
#include <new>
#include <string>

#include "driver/console_main.h"
#include "tests/robust/robust_run.h"

namespace {

namespace rt = robust_test;

TEST(nothing_lost, memory_running_out_in_the_kernel_is_fatal_and_every_old_output_survives) {
  const rt::scratch s;
  rt::write_file(s.dir / "input.dat", rt::model());
  rt::old_outputs(s.dir);
  const auto before = rt::folder_state(s.dir);

  const rt::fs::path home = rt::fs::current_path();
  rt::fs::current_path(s.dir);
  testing::internal::CaptureStderr();
  const int status = driver::console_main(
      [](const model::dyn_array&, int, double, model::mat1<double>&, model::vec1<double>&) {
        throw std::bad_alloc();
      });
  const std::string err = testing::internal::GetCapturedStderr();
  rt::fs::current_path(home);

  EXPECT_EQ(status, 2);
  EXPECT_EQ(err, "not enough memory to compute the responses\n");
  EXPECT_TRUE(rt::folder_state(s.dir) == before);
}

}  // namespace
