// The kernel pass of the layered-precise program: the extended load response
// for every point of one load, in point order, with the per-call scalars set
// as for the plain pass. Fits driver::kernel_pass.
#pragma once

#include "model/arrays.h"
#include "model/dyn_array.h"
#include "precise/load_response.h"

namespace precise {

// Fills dst1(k, 1..9) and dssv(k) of every point k with the response to load j.
void kernel_pass_extended(const model::dyn_array& m, int j, double maxrad,
                          model::mat1<double>& dst1, model::vec1<double>& dssv);

// The same, summing the work into counts.
void kernel_pass_counted(const model::dyn_array& m, int j, double maxrad,
                         model::mat1<double>& dst1, model::vec1<double>& dssv, cost& counts);

}  // namespace precise
