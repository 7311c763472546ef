// The responses of a model without files or console: the kernel pass for
// every load, superposition, strain energies and principal values, kept as
// arrays. Both console programs format their reports from these arrays, and
// the in-memory front ends return them, so all see the same doubles.
#pragma once

#include <string>

#include "analysis/normal.h"
#include "engine/kernel_pass.h"
#include "model/arrays.h"
#include "model/dyn_array.h"
#include "model/input_model.h"
#include "model/result_arrays.h"

namespace engine {

// Values of a result row, in print units: x, y, z, ux, uy, uz (mm), six
// stresses (MPa), six strains (engineering shears), volumetric strain and the
// volumetric, distortional and total strain-energy densities (MPa).
constexpr int value_columns = 22;

// Principal values of a point's superposed state: pval rows 1..5 (three
// columns each), the direction cosines of rows 1, 3 and 5 (L, M, N of each
// of the three directions), then the strain energy of the principal values.
constexpr int principal_columns = 43;

struct responses {
  model::mat1<double> values;       // (nmp, 22): the response CSV's rows
  model::mat1<double> single_rows;  // (nmp, 22): a one-load run's XYZ rows, when asked
  model::mat1<double> principal;    // (nmp, 43), when asked
};

struct compute_options {
  int threads = 0;           // per-point steps; <= 0: every CPU of the affinity mask
  bool principal = true;     // fill responses::principal
  bool single_rows = false;  // fill responses::single_rows (one load only)
};

// Row k of values (value_columns, print units) from the 15-wide row of
// `row`, the volumetric strain ev and the energies enav; the principal row
// of pv (principal_columns).
void store_values(const model::dyn_array& m, const model::mat1<double>& row, int k, double ev,
                  const model::mat1<double>& enav, model::mat1<double>& out);
void store_principal(const analysis::principal_values& pv, double* v);

// The first point (in point order) with a value that is not finite, as
// "point K: <quantity> = NaN" (or +Inf, -Inf); false when every value is a number.
bool first_non_finite(int nmp, const responses& res, std::string& where);

// The responses of a model read or built by the input checks; r sized for it.
void compute(const model::dyn_array& m, double maxrad, const kernel_pass& pass,
             const compute_options& opt, model::result_arrays& r, responses& out);

// A model in input units through the input checks and compute. An input
// error throws model::input_failure, a numeric stop numeric::numeric_failure.
responses analyse(const model::input_model& in, const kernel_pass& pass,
                  const compute_options& opt);

}  // namespace engine
