// The whole input reader on an in-memory input.dat. Standard input is
// /dev/null, so the pause after an input message meets the end of its input
// and ends the run as a fatal report; console output is noise here.
//
// A run must end with a stop (status 1 after a message, 2 for a fatal report)
// or return a model that holds together: counts and extents agree, every point
// lies in its working layer, the working profile adds up to the profile as read.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/check.h"
#include "model/dataformat.h"
#include "model/inputdata.h"
#include "textio/console.h"

namespace {

std::string num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

void check_model(const model::dyn_array& m, const model::result_arrays& r, const std::string& xyz,
                 const std::string& eigen) {
  FUZZ_CHECK(xyz.size() == 50 && eigen.size() == 50, "report names of 50 characters");
  FUZZ_CHECK(xyz.find_first_not_of(' ') != std::string::npos, "blank XYZ name accepted");
  FUZZ_CHECK(m.nlays_o >= 1 && m.nlds >= 1 && m.nmp >= 1 && m.nlays >= m.nlays_o, "counts");
  FUZZ_CHECK(m.nol >= 1 && m.nol <= 3, "distribution " + std::to_string(m.nol));
  FUZZ_CHECK(m.ee.size() == m.nlays && m.aanu.size() == m.nlays && m.thick.size() == m.nlays - 1 &&
                 m.alfa.size() == m.nlays && m.h.size() == m.nlays,
             "working profile extents");
  FUZZ_CHECK(m.ee_o.size() == m.nlays_o && m.thick_o.size() == m.nlays_o - 1, "profile extents");
  FUZZ_CHECK(m.xx.rows() == m.nlds && m.xx.cols() == m.nmp && m.cord.rows() == m.nmp && r.stsum.rows() == m.nmp,
             "load and point extents");

  // The working profile: positive finite layers, tops adding up, the same total.
  double read_total = 0, work_total = 0;
  for (int i = 1; i <= m.nlays_o - 1; ++i) read_total += m.thick_o(i);
  for (int i = 1; i <= m.nlays; ++i) {
    FUZZ_CHECK(m.ee(i) > 0 && std::isfinite(m.ee(i)) && m.aanu(i) > 0 && m.aanu(i) <= 0.5,
               "layer " + std::to_string(i) + " E " + num(m.ee(i)) + " nu " + num(m.aanu(i)));
    FUZZ_CHECK(m.alfa(i) >= 0 && m.alfa(i) < 1, "slip " + num(m.alfa(i)));
    if (i < m.nlays) {
      FUZZ_CHECK(m.thick(i) > 0 && std::isfinite(m.thick(i)), "thickness " + num(m.thick(i)));
      work_total += m.thick(i);
    }
  }
  FUZZ_CHECK(m.h(1) == 0, "top of the profile");
  FUZZ_CHECK(std::fabs(work_total - read_total) <= 4e-16 * m.nlays * read_total, "profile " + num(work_total) + " vs " + num(read_total));
  for (int j = 1; j <= m.nlds; ++j) FUZZ_CHECK(m.radius(j) > 0, "radius");

  // Every point in its working layer: within the acceptance tolerance, widened
  // by the single-precision comparison that places points in sublayers.
  for (int p = 1; p <= m.nmp; ++p) {
    const int l = m.layn(p);
    const double z = m.cord(p, 3);
    FUZZ_CHECK(l >= 1 && l <= m.nlays, "point " + std::to_string(p) + " in working layer " + std::to_string(l));
    FUZZ_CHECK(m.layn_o(p) >= 1 && m.layn_o(p) <= m.nlays_o && m.ne0(p) == 0, "point " + std::to_string(p) + " accepted");
    FUZZ_CHECK(std::isfinite(m.zz(p)) && std::isfinite(z), "point depth finite");
    const double tol = 1e-10 + 1.2e-7 * (std::fabs(z) + m.h(l));
    const std::string where = "point " + std::to_string(p) + " (layer " + std::to_string(m.layn_o(p)) +
                              " as read, z " + num(z) + ") in working layer " + std::to_string(l) + " at " +
                              num(m.zz(p)) + " below its top";
    FUZZ_CHECK(m.zz(p) >= -tol, where);
    if (l < m.nlays) FUZZ_CHECK(m.zz(p) <= m.thick(l) + tol, where + ", thickness " + num(m.thick(l)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "r", stdin) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  model::dyn_array m;
  model::result_arrays r;
  std::string xyz, eigen;
  double maxrad = 0;
  try {
    model::inputdata_bytes(m, r, xyz, eigen, std::string(reinterpret_cast<const char*>(data), size), "input.dat",
                           maxrad);
  } catch (const textio::run_stop& s) {
    FUZZ_CHECK(s.status == 2, "stop with status " + std::to_string(s.status));
    return 0;
  } catch (const model::input_failure&) {
    return 0;  // a refused model, its message in the exception
  }
  check_model(m, r, xyz, eigen);
  return 0;
}
