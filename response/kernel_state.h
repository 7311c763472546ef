// Workspace of the layered-elastic kernel: the parameters of one
// load_response call and the work arrays through which the integrand and the
// layer solution pass their results. One per thread; nothing in it outlives
// a call. Lengths are in units of the load radius cr unless noted, and t,
// the transform parameter, is in units of 1 / cr. The short names are
// explained in ARCHITECTURE.md (Glossary).
#pragma once

#include <vector>

#include "model/arrays.h"
#include "model/dyn_array.h"

namespace response {

struct kernel_state {
  double cr = 0;     // radius of the current load, m: the unit of length
  double ar = 0;     // load radius / cr (1)
  double armax = 0;  // largest load radius of the run / cr
  double dr = 0;     // horizontal distance of the point from the load axis / cr
  double dz = 0;     // depth of the point below the top of its layer / cr
  double dp = 0;     // mean contact pressure, MPa, positive downward
  int mtd = 2;       // quadrature switch, always 2: double-exponential rule
  int la = 0;        // working layer of the point (layn), nlays = the last
  // Transform integral being evaluated: 1 u_r, 2 u_z, 3 sigma_z, 4 tau_rz,
  // 5 sigma_r, 6 sigma_theta, 7 volumetric strain.
  int ncase2 = 0;
  int npolint = 0;   // 9 or 10: damping exp(-2^-npolint t^2) near a layer top

  // slp(j): shear-spring compliance of the interface at the top of layer j,
  // from alfa(j - 1) (interface_compliances), in cr per MPa; slp(1) = 0.
  // U above = U below - slp Trz.
  model::vec1<double> slp;             // (nlays) shear compliance of the interface above layer j
  // a2..d2: A, B, C, D of a layer at the current t; A, C go with exp(t z),
  // B, D with exp(-t z), z the depth in the layer (A = C = 0 in a half-space).
  model::vec1<double> a2, b2, c2, d2;  // (nlays) coefficients, only entry la written
  // pr2(j): prod8 of layer j = 1..nlays-1; tpr2(j): pr2(j+1) ... pr2(nlays-1),
  // kept for j <= nlays - 3 (matrix2 writes, fix2 reads).
  model::arr3<double> pr2;             // (nlays, 4, 4) scaled transfer matrix of each layer
  model::arr3<double> tpr2;            // (nlays, 4, 4) product of those below layer la
  std::vector<double> de_table;        // intdeo's nodes and weights, indexed from 0

  explicit kernel_state(const model::dyn_array& m);
};

// Points at most 0.1 m below the top of their layer see integrands that do not
// decay; they are damped and extrapolated. load_response and f21 must decide
// this identically, hence the one function.
inline bool below_top_zone(const kernel_state& k) { return k.dz > 0.1 / k.cr; }

// The per-call scalars of load j and point k, as the run driver sets them
// before every load_response call: lengths in units of the load radius.
inline void set_call_scalars(const model::dyn_array& m, int j, int k, double maxrad,
                             kernel_state& ks) {
  ks.cr = m.radius(j);
  ks.armax = maxrad / ks.cr;
  ks.dr = m.rr(j, k) / ks.cr;
  ks.dp = m.pp(j);
  ks.dz = m.zz(k) / ks.cr;
  ks.ar = m.radius(j) / ks.cr;
  ks.la = m.layn(k);
}

}  // namespace response
