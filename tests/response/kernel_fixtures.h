// Test helpers for the kernel: profiles, the per-call scalars set as the run
// driver sets them, and an integrand wrapper that counts evaluations.
#pragma once

#include <initializer_list>

#include "model/dyn_array.h"
#include "response/kernel_state.h"
#include "response/load_response.h"

namespace fixtures {

struct layer {
  double E;      // MPa
  double nu;
  double thick;  // m, ignored for the half-space
  double alfa;   // slip rate of the interface at the layer's bottom
};

// Working profile; the last layer is the half-space.
inline model::dyn_array profile(std::initializer_list<layer> layers, int nol = 3) {
  model::dyn_array m;
  const int n = static_cast<int>(layers.size());
  m.nlays = n;
  m.nol = nol;
  m.ee.resize(n);
  m.aanu.resize(n);
  m.alfa.resize(n);
  m.thick.resize(n - 1);
  int j = 0;
  for (const layer& l : layers) {
    ++j;
    m.ee(j) = l.E;
    m.aanu(j) = l.nu;
    m.alfa(j) = l.alfa;
    if (j < n) m.thick(j) = l.thick;
  }
  return m;
}

// One load of radius a (m) and pressure p (MPa) at a point r (m) off its
// axis, zz (m) below the top of layer la; maxrad is the run's largest radius.
inline void place(response::kernel_state& k, double a, double p, double maxrad,
                  double r, double zz, int la) {
  k.cr = a;
  k.armax = maxrad / k.cr;
  k.dr = r / k.cr;
  k.dp = p;
  k.dz = zz / k.cr;
  k.ar = a / k.cr;
  k.la = la;
  k.mtd = 2;
}

struct counted_response {
  model::vec1<double> resp;
  long evaluations = 0;
  int quadratures = 0;  // runs of evaluations with one (ncase2, npolint)
};

// load_response with every evaluation of f21 counted.
inline counted_response count_response(const model::dyn_array& m,
                                       response::kernel_state& k) {
  counted_response c;
  int last_case = -1;
  int last_level = -1;
  response::load_response_with(m, k, c.resp, [&](double t) {
    ++c.evaluations;
    if (k.ncase2 != last_case || k.npolint != last_level) {
      ++c.quadratures;
      last_case = k.ncase2;
      last_level = k.npolint;
    }
    return response::f21(m, k, t);
  });
  return c;
}

}  // namespace fixtures
