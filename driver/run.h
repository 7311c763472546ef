// The order of work of one run: input, reports, the load and point loops,
// superposition, strain energies, principal values, the response CSV.
#pragma once

#include <functional>

#include "model/arrays.h"
#include "model/dyn_array.h"

namespace driver {

// Fills dst1(k, 1..9) and dssv(k) of every point k with the response to load j
// (load_response with the per-call scalars of that load and point). Called
// only for loads of non-zero pressure; dst1 and dssv arrive zeroed.
using kernel_pass = std::function<void(const model::dyn_array& m, int j, double maxrad,
                                       model::mat1<double>& dst1, model::vec1<double>& dssv)>;

// The plain pass: one load_response call per point, in point order.
void plain_kernel_pass(const model::dyn_array& m, int j, double maxrad,
                       model::mat1<double>& dst1, model::vec1<double>& dssv);

// A run reading "input.dat" in the working folder, with the given kernel pass.
void run(const kernel_pass& pass);

}  // namespace driver
