// Per-point working and result rows of a run. The driver owns the one
// instance; it and the strain/rotation/principal routines write it, the
// kernel never does. Columns of the 15-wide rows: 1-3 displacements (m),
// 4-9 stresses (MPa, tension positive), 10-15 strains (shear as engineering).
#pragma once

#include "model/arrays.h"

namespace model {

struct result_arrays {
  mat1<double> dst1;     // (nmp, 10): current load's response, columns 1..9 used
  mat1<double> dst;      // (nmp, 15): current load, cylindrical about its axis
  mat1<double> st;       // (nmp, 15): current load, x y z
  mat1<double> stsum;    // (nmp, 15): st summed over loads
  mat1<double> ddstsum;  // (nmp, 15): dst summed over loads (energy formulas only)
  vec1<double> dssv;     // (nmp): current load's volumetric strain
  vec1<double> ddssv;    // (nmp): summed volumetric strain
  mat1<double> enav;     // (nmp, 15): strain energies in columns 1..3
  vec1<double> x, y;     // (nmp): offset from the current load's centre, m

  void allocate(int nmp) {
    dst1.resize(nmp, 10);
    dst.resize(nmp, 15);
    st.resize(nmp, 15);
    stsum.resize(nmp, 15);
    ddstsum.resize(nmp, 15);
    dssv.resize(nmp);
    ddssv.resize(nmp);
    enav.resize(nmp, 15);
    x.resize(nmp);
    y.resize(nmp);
  }
};

}  // namespace model
