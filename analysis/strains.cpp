/*
 * Computes strains from stresses within a result row and turns a row from cylindrical to x, y, z
 * axes. change fills only displacements and stresses of st, so strains_xyz has to run after it;
 * strains_rtz works on dst independently.
 */
#include "analysis/strains.h"

namespace analysis {
namespace {

// Hooke's law on row k of a 15-wide row array; shear strains are engineering
// strains, hence the factor 2 (1 + nu) / E.
void hooke(double e, double nu, model::mat1<double>& row, int k) {
  const double s4 = row(k, 4), s5 = row(k, 5), s6 = row(k, 6);
  const double s7 = row(k, 7), s8 = row(k, 8), s9 = row(k, 9);
  row(k, 10) = (s4 - nu * (s6 + s5)) / e;
  row(k, 11) = (s5 - nu * (s6 + s4)) / e;
  row(k, 12) = (s6 - nu * (s5 + s4)) / e;
  // With e = 2700 and nu = 0.35, a shear stress of 1 gives 2.7 / 2700 = 0.001.
  row(k, 13) = s7 * (2 * (1 + nu) / e);
  row(k, 14) = s8 * (2 * (1 + nu) / e);
  row(k, 15) = s9 * (2 * (1 + nu) / e);
}

}  // namespace

void strains_rtz(const model::dyn_array& m, model::result_arrays& r, int la, int k) {
  hooke(m.ee(la), m.aanu(la), r.dst, k);
}

void strains_xyz(const model::dyn_array& m, model::result_arrays& r, int la, int k) {
  hooke(m.ee(la), m.aanu(la), r.st, k);
}

void change(int k, const model::vec1<double>& x, const model::vec1<double>& y, double dr,
            const model::mat1<double>& dst, model::mat1<double>& st) {
  double c = 1.0;
  double s = 0.0;
  if (dr != 0.0) {
    c = x(k) / dr;
    s = y(k) / dr;
  }
  // dst and st must be different arrays, since later lines still read dst components whose st
  // counterparts are already written.
  st(k, 1) = c * dst(k, 1) - s * dst(k, 2);
  st(k, 2) = c * dst(k, 2) + s * dst(k, 1);
  st(k, 3) = dst(k, 3);
  // At x = 0, y = dr, c is 0 and s is 1: columns 4 and 5 trade values and column 7 changes sign.
  st(k, 4) = c * c * dst(k, 4) + s * s * dst(k, 5) - 2 * s * c * dst(k, 7);
  st(k, 5) = s * s * dst(k, 4) + c * c * dst(k, 5) + 2 * s * c * dst(k, 7);
  st(k, 6) = dst(k, 6);
  st(k, 7) = (c * c - s * s) * dst(k, 7) + (dst(k, 4) - dst(k, 5)) * c * s;
  st(k, 8) = c * dst(k, 8) - s * dst(k, 9);
  st(k, 9) = s * dst(k, 8) + c * dst(k, 9);
}

}  // namespace analysis
