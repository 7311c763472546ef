/*
 * Turns a checked model into rows of print-ready values. For every load, compute zeroes the kernel
 * arrays, has the pass fill them, then lets the thread team clean, strain, rotate and add up each
 * point's row. A second team step, after the last load, derives principal values and energies from
 * the finished sums and writes the output rows. The two store functions fix the column order,
 * which the name tables used by first_non_finite must match.
 */
#include "engine/analyse.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "analysis/normal.h"
#include "analysis/strains.h"
#include "parallel/point_steps.h"
#include "engine/superpose.h"
#include "model/inputdata.h"

namespace engine {

using model::dyn_array;
using model::result_arrays;

void store_values(const dyn_array& m, const model::mat1<double>& row, int k, double ev,
                  const model::mat1<double>& enav, model::mat1<double>& out) {
  double* v = out.row(k);
  for (int c = 1; c <= 3; ++c) *v++ = m.cord(k, c) * 1000.0;
  for (int c = 1; c <= 3; ++c) *v++ = row(k, c) * 1000.0;
  for (int c = 4; c <= 15; ++c) *v++ = row(k, c);
  *v++ = ev;
  for (int c = 1; c <= 3; ++c) *v++ = enav(k, c);
}

// Fills 15 values, 27 cosines and the energy, 43 in all; principal_name decodes the same order.
void store_principal(const analysis::principal_values& pv, double* v) {
  for (int row = 1; row <= 5; ++row)
    for (int l = 1; l <= 3; ++l) *v++ = pv.pval(row, l);
  for (const int row : {1, 3, 5})
    for (int l = 1; l <= 3; ++l)
      for (int q = 1; q <= 3; ++q) *v++ = pv.pcos(row, l, q);
  *v = pv.strain_energy;
}

namespace {

constexpr const char* value_names[value_columns] = {
    "X", "Y", "Z", "Ux", "Uy", "Uz", "STRx", "STRy", "STRz", "STRxy", "STRxz", "STRyz", "EPSx", "EPSy",
    "EPSz", "EPSxy", "EPSxz", "EPSyz", "EPSv", "volumetric strain energy", "distortional strain energy",
    "total strain energy"};

// Takes the zero-based column. For c = 29, at is 14: 14 % 3 picks N, 14 / 9 picks the maximum
// shear stress, and 14 % 9 / 3 + 1 gives direction 2.
std::string principal_name(int c) {
  static constexpr const char* values[] = {"principal stress", "principal strain", "maximum shear stress",
                                           "maximum shear strain", "normal stress on the shear plane"};
  static constexpr const char* cosines[] = {"principal stress", "maximum shear stress", "normal stress"};
  if (c < 15) return std::string(values[c / 3]) + " " + std::to_string(c % 3 + 1);
  if (c < 42) {
    const int at = c - 15;
    return std::string("direction cosine ") + "LMN"[at % 3] + " of " + cosines[at / 9] + " " +
           std::to_string(at % 9 / 3 + 1);
  }
  return "strain energy of the principal values";
}

std::string non_finite_text(double v) { return std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf"; }

}  // namespace

bool first_non_finite(int nmp, const responses& res, std::string& where) {
  const auto scan = [&](const model::mat1<double>& a, int k, int cols, auto name) {
    // An array that was not filled has no row k and counts as finite.
    if (a.rows() < k) return false;
    const double* row = a.row(k);
    for (int c = 0; c < cols; ++c) {
      if (!std::isfinite(row[c])) {
        where = "point " + std::to_string(k) + ": " + name(c) + " = " + non_finite_text(row[c]);
        return true;
      }
    }
    return false;
  };
  const auto value_name = [](int c) { return std::string(value_names[c]); };
  // Points form the outer loop, so the lowest bad point is named, whichever array holds it.
  for (int k = 1; k <= nmp; ++k) {
    if (scan(res.single_rows, k, value_columns, value_name)) return true;
    if (scan(res.values, k, value_columns, value_name)) return true;
    if (scan(res.principal, k, principal_columns, principal_name)) return true;
  }
  return false;
}

void compute(const dyn_array& m, double maxrad, const kernel_pass& pass,
             const compute_options& opt, result_arrays& r, responses& out) {
  out.values.resize(m.nmp, value_columns);
  // With several loads the option is ignored and out.single_rows is not sized.
  const bool single_rows = opt.single_rows && m.nlds == 1;
  if (single_rows) out.single_rows.resize(m.nmp, value_columns);
  if (opt.principal) out.principal.resize(m.nmp, principal_columns);

  const parallel::point_steps steps(m.nmp, opt.threads);
  for (int j = 1; j <= m.nlds; ++j) {
    for (int i = 1; i <= m.nmp; ++i) {
      for (int c = 1; c <= 10; ++c) r.dst1(i, c) = 0;
      r.dssv(i) = 0;
    }
    // A load of zero pressure skips the pass, and its zeroed rows then go through the same steps.
    if (m.pp(j) != 0) pass(m, j, maxrad, r.dst1, r.dssv);

    // A point's steps read only its own rows: one team of threads for all.
    steps.run([&](int k) {
      if (j == 1) {
        // The point's results and sums start at zero, written by the
        // thread that works on the point: a page the threads read first
        // would be the shared zero page, copied at the first write with
        // a flush of every CPU's TLB.
        for (auto* a : {&r.dst, &r.st, &r.stsum, &r.ddstsum, &r.enav}) {
          std::fill_n(a->row(k), a->cols(), 0.0);
        }
        r.ddssv(k) = 0;
      }
      // Cleaning comes first, so strains, rotation and sums all start from the cleaned values.
      for (int c = 1; c <= 9; ++c) r.dst(k, c) = clean_tiny(r.dst1(k, c));
      analysis::strains_rtz(m, r, m.layn(k), k);

      r.x(k) = m.xx(j, k);
      r.y(k) = m.yy(j, k);
      const double dz = m.zz(k);
      const double dr = m.rr(j, k);
      const int la = m.layn(k);
      analysis::change(k, r.x, r.y, dr, r.dst, r.st);
      analysis::strains_xyz(m, r, la, k);
      // Runs after both strain steps, so they still use the integrated stresses, and before the
      // sums, so these take in the boundary values.
      if (la == 1 && dz == 0) surface_treatment(m, r, j, k, dr);
      for (int c = 1; c <= 15; ++c) {
        r.stsum(k, c) += r.st(k, c);
        r.ddstsum(k, c) += r.dst(k, c);
      }
      r.ddssv(k) += r.dssv(k);
      // strain_energies reads ddstsum, which is complete at this stage only when there is a single
      // load.
      if (m.nlds == 1) {
        strain_energies(m, r, k, la, r.dssv(k));
        if (single_rows) store_values(m, r.st, k, r.dssv(k), r.enav, out.single_rows);
      }
    });
  }

  const auto& rows = m.nlds == 1 ? r.st : r.stsum;
  // Needs the sums of all loads, hence a separate step after the loop.
  steps.run([&](int j) {
    const int la = m.layn(j);
    if (opt.principal) {
      analysis::principal_values pv;
      analysis::normal(m, r, j, pv, la);
      store_principal(pv, out.principal.row(j));
    }
    // Must precede store_values, which copies the enav row filled here.
    strain_energies(m, r, j, la, r.ddssv(j));
    store_values(m, rows, j, r.ddssv(j), r.enav, out.values);
  });
}

// build_model has to run first: it supplies the model, the result arrays and maxrad that compute
// works with.
responses analyse(const model::input_model& in, const kernel_pass& pass,
                  const compute_options& opt) {
  model::dyn_array m;
  model::result_arrays r;
  double maxrad = 0;
  model::build_model(in, m, r, maxrad);
  responses out;
  compute(m, maxrad, pass, opt, r, out);
  return out;
}

}  // namespace engine
