// Strains from stresses (Hooke's law of an isotropic layer) and the rotation
// of one point's response from cylindrical components about a load axis into
// the x, y, z axes of the model. Rows are the 15-wide result rows: 1-3
// displacements, 4-9 stresses, 10-15 strains (13-15 engineering shear).
#pragma once

#include "model/arrays.h"
#include "model/dyn_array.h"
#include "model/result_arrays.h"

namespace analysis {

// dst(k, 10..15) from dst(k, 4..9): epsilon_r, epsilon_theta, epsilon_z,
// gamma_r-theta, gamma_rz, gamma_theta-z with the constants of layer la.
void strains_rtz(const model::dyn_array& m, model::result_arrays& r, int la, int k);

// st(k, 1..9) from dst(k, 1..9) for the point at offset (x(k), y(k)) and
// horizontal distance dr (m) from the load centre; a point on the axis
// (dr exactly 0) keeps its components. st(k, 10..15) is left alone.
void change(int k, const model::vec1<double>& x, const model::vec1<double>& y, double dr,
            const model::mat1<double>& dst, model::mat1<double>& st);

// st(k, 10..15) from st(k, 4..9): epsilon_x, epsilon_y, epsilon_z,
// gamma_xy, gamma_xz, gamma_yz with the constants of layer la.
void strains_xyz(const model::dyn_array& m, model::result_arrays& r, int la, int k);

}  // namespace analysis
