// Principal stresses and strains of a point's total stress state, their
// direction cosines, the maximum shear values with the normal stress on their
// planes, and the strain-energy density from the principal values.
#pragma once

#include "model/arrays.h"
#include "model/dyn_array.h"
#include "model/result_arrays.h"

namespace analysis {

// The principal values of one point, all indexed from 1.
struct principal_values {
  // pval(row, L): row 1 principal stresses sigma_1 >= sigma_2 >= sigma_3 (MPa),
  // row 2 principal strains, row 3 maximum shear stresses, row 4 maximum
  // engineering shear strains, row 5 normal stresses on the shear planes. The
  // shear columns pair directions (1,3), then the larger of (1,2) and (2,3),
  // then the smaller.
  model::mat1<double> pval{5, 3};
  // pcos(row, L, Q): direction cosines against x, y, z (Q = 1..3); row 1 the
  // principal directions, rows 3 and 5 the directions printed with the shear
  // and the normal stress of column L; rows 2 and 4 stay zero.
  model::arr3<double> pcos{5, 3, 3};
  // 0.5 (sigma_1 epsilon_1 + sigma_2 epsilon_2 + sigma_3 epsilon_3), MPa.
  double strain_energy = 0;
};

// Principal values of point j in working layer la from stsum(j, 4..9).
void normal(const model::dyn_array& m, const model::result_arrays& r, int j,
            principal_values& pv, int la);

// Cyclic Jacobi rotations on the leading n x n part of the symmetric matrix a
// (declared order np, elements above the diagonal destroyed): eigenvalues in
// d(1..n), normalised eigenvectors in the columns of v, rotations in nrot.
// Stops quietly after 50 sweeps.
void jacobi(model::mat1<double>& a, int n, int np, model::vec1<double>& d,
            model::mat1<double>& v, int& nrot);

// Sorts d(1..n) into descending order and permutes the columns of v alike;
// among equal values the one with the highest index comes first.
void eigsrt(model::vec1<double>& d, model::mat1<double>& v, int n, int np);

}  // namespace analysis
