/*
 * Diagonalises a point's symmetric stress matrix and derives strains, shear values and strain
 * energy from the eigenvalues. normal fills the matrix, jacobi returns the eigenvalues in no set
 * order, and eigsrt must run next, because the shear formulas rely on descending principal
 * stresses. The layer constants enter only with the strains.
 */
#include "analysis/normal.h"

#include <cassert>
#include <cmath>
#include <utility>

namespace analysis {
namespace {

// The plane rotation of one pair of elements.
inline void rotate(double& e1, double& e2, double s, double tau) {
  // Both old values are saved first, since each result needs both. As s * tau equals 1 - c, e1
  // becomes c * g1 - s * h1, written as a correction to g1 that loses less to rounding.
  const double g1 = e1;
  const double h1 = e2;
  e1 = g1 - s * (h1 + g1 * tau);
  e2 = h1 + s * (g1 - h1 * tau);
}

constexpr double sqrt2 = 1.414213562373095;

}  // namespace

void jacobi(model::mat1<double>& a, int n, [[maybe_unused]] int np, model::vec1<double>& d,
            model::mat1<double>& v, int& nrot) {
  assert(n <= np && a.rows() >= n && v.rows() >= n && d.size() >= n);
  for (int ip = 1; ip <= n; ++ip) {
    for (int iq = 1; iq <= n; ++iq) v(ip, iq) = 0.0;
    v(ip, ip) = 1.0;
  }
  // b keeps the diagonal from the start of a sweep and z sums that sweep's corrections, while d
  // follows each rotation at once.
  model::vec1<double> b(n), z(n);
  for (int ip = 1; ip <= n; ++ip) {
    b(ip) = a(ip, ip);
    d(ip) = a(ip, ip);
    z(ip) = 0.0;
  }
  nrot = 0;
  for (int sweep = 1; sweep <= 50; ++sweep) {
    double sm = 0.0;
    for (int ip = 1; ip <= n - 1; ++ip)
      for (int iq = ip + 1; iq <= n; ++iq) sm += std::fabs(a(ip, iq));
    if (sm == 0.0) return;
    // The first three sweeps rotate only the larger elements: n = 3 and sm = 9 give a limit of
    // 0.2.
    const double tresh = sweep < 4 ? 0.2 * sm / (n * n) : 0.0;
    for (int ip = 1; ip <= n - 1; ++ip) {
      for (int iq = ip + 1; iq <= n; ++iq) {
        const double g = 100.0 * std::fabs(a(ip, iq));
        // After four sweeps an element too small to change either diagonal
        // entry in double precision is simply dropped.
        if (sweep > 4 && std::fabs(d(ip)) + g == std::fabs(d(ip)) &&
            std::fabs(d(iq)) + g == std::fabs(d(iq))) {
          a(ip, iq) = 0.0;
        } else if (std::fabs(a(ip, iq)) > tresh) {
          double h = d(iq) - d(ip);
          double t;
          if (std::fabs(h) + g == std::fabs(h)) {
            t = a(ip, iq) / h;  // small angle: t = 1 / (2 theta)
          } else {
            // The element exceeds tresh, so it is not zero here. Taking the smaller root t keeps
            // the angle within 45 degrees: diagonal 2, 2 with element 1 gives theta = 0, t = 1 and
            // new diagonal entries 1 and 3.
            const double theta = 0.5 * h / a(ip, iq);
            t = 1.0 / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
            if (theta < 0.0) t = -t;
          }
          const double c = 1.0 / std::sqrt(t * t + 1);
          const double s = t * c;
          const double tau = s / (1.0 + c);
          h = t * a(ip, iq);
          z(ip) -= h;
          z(iq) += h;
          d(ip) -= h;
          d(iq) += h;
          a(ip, iq) = 0.0;
          // Three ranges of i, split at ip and iq, keep every access above the diagonal; the lower
          // triangle is neither read nor updated.
          for (int i = 1; i <= ip - 1; ++i) rotate(a(i, ip), a(i, iq), s, tau);
          for (int i = ip + 1; i <= iq - 1; ++i) rotate(a(ip, i), a(i, iq), s, tau);
          for (int i = iq + 1; i <= n; ++i) rotate(a(ip, i), a(iq, i), s, tau);
          for (int i = 1; i <= n; ++i) rotate(v(i, ip), v(i, iq), s, tau);
          ++nrot;
        }
      }
    }
    // Refresh the diagonal from the accumulated corrections, which keeps
    // rounding from building up over the sweep.
    for (int ip = 1; ip <= n; ++ip) {
      b(ip) += z(ip);
      d(ip) = b(ip);
      z(ip) = 0.0;
    }
  }
}

void eigsrt(model::vec1<double>& d, model::mat1<double>& v, int n, [[maybe_unused]] int np) {
  for (int i = 1; i <= n - 1; ++i) {
    int k = i;
    double p = d(i);
    for (int j = i + 1; j <= n; ++j) {
      if (d(j) >= p) {
        k = j;
        p = d(j);
      }
    }
    if (k != i) {
      // p already holds d(k), so no temporary is needed; the columns of v must move too, or
      // eigenvalues and eigenvectors would no longer match.
      d(k) = d(i);
      d(i) = p;
      for (int j = 1; j <= n; ++j) std::swap(v(j, i), v(j, k));
    }
  }
}

void normal(const model::dyn_array& m, const model::result_arrays& r, int j,
            principal_values& pv, int la) {
  const double e = m.ee(la);
  const double nu = m.aanu(la);
  const model::mat1<double>& s = r.stsum;

  model::mat1<double> a(3, 3);
  a(1, 1) = s(j, 4);
  a(1, 2) = s(j, 7);
  a(1, 3) = s(j, 8);
  a(2, 1) = s(j, 7);
  a(2, 2) = s(j, 5);
  a(2, 3) = s(j, 9);
  a(3, 1) = s(j, 8);
  a(3, 2) = s(j, 9);
  a(3, 3) = s(j, 6);

  model::vec1<double> d(3);
  model::mat1<double> v(3, 3);
  int nrot = 0;
  jacobi(a, 3, 3, d, v, nrot);
  eigsrt(d, v, 3, 3);

  model::mat1<double>& pval = pv.pval;
  model::arr3<double>& pcos = pv.pcos;
  pval.resize(5, 3);
  pcos.resize(5, 3, 3);
  for (int l = 1; l <= 3; ++l) {
    pval(1, l) = d(l);
    // Eigenvector l is a column of v but a row here, hence the exchanged indices.
    for (int q = 1; q <= 3; ++q) pcos(1, l, q) = v(q, l);
  }
  const double i1 = pval(1, 1) + pval(1, 2) + pval(1, 3);
  // Stresses 1, 0, 0 with nu = 0.35 give 1.35 / e - 0.35 / e = 1 / e along the first direction and
  // -0.35 / e across it.
  for (int l = 1; l <= 3; ++l) pval(2, l) = pval(1, l) * ((nu + 1) / e) - (nu / e) * i1;

  pv.strain_energy =
      0.5 * (pval(1, 1) * pval(2, 1) + pval(1, 2) * pval(2, 2) + pval(1, 3) * pval(2, 3));

  pval(3, 1) = (pval(1, 1) - pval(1, 3)) * 0.5;
  pval(3, 2) = (pval(1, 1) - pval(1, 2)) * 0.5;
  pval(3, 3) = (pval(1, 2) - pval(1, 3)) * 0.5;
  pval(4, 1) = pval(2, 1) - pval(2, 3);
  pval(4, 2) = pval(2, 1) - pval(2, 2);
  pval(4, 3) = pval(2, 2) - pval(2, 3);
  pval(5, 1) = (pval(1, 1) + pval(1, 3)) * 0.5;
  pval(5, 2) = (pval(1, 1) + pval(1, 2)) * 0.5;
  pval(5, 3) = (pval(1, 2) + pval(1, 3)) * 0.5;

  // Maximum shear acts on the planes bisecting a pair of principal directions.
  for (int q = 1; q <= 3; ++q) {
    // The sum and difference of two perpendicular unit vectors have length sqrt2, so the division
    // restores unit length.
    pcos(3, 1, q) = (pcos(1, 1, q) - pcos(1, 3, q)) / sqrt2;
    pcos(5, 1, q) = (pcos(1, 1, q) + pcos(1, 3, q)) / sqrt2;
    pcos(3, 2, q) = (pcos(1, 1, q) - pcos(1, 2, q)) / sqrt2;
    pcos(5, 2, q) = (pcos(1, 1, q) + pcos(1, 2, q)) / sqrt2;
    pcos(3, 3, q) = (pcos(1, 2, q) - pcos(1, 3, q)) / sqrt2;
    pcos(5, 3, q) = (pcos(1, 2, q) + pcos(1, 3, q)) / sqrt2;
  }

  // Column 1 holds the largest shear (sigma_1 - sigma_3) / 2; the other two
  // are printed in descending order.
  if (pval(3, 3) > pval(3, 2)) {
    // Values and cosines move together so that a column keeps describing one pair. Stresses 5, 3,
    // -1 give shears 3, 1, 2, reordered to 3, 2, 1; their normal stresses 2, 4, 1 become 2, 1, 4.
    for (int row = 3; row <= 5; ++row) std::swap(pval(row, 2), pval(row, 3));
    for (int q = 1; q <= 3; ++q) {
      std::swap(pcos(3, 2, q), pcos(3, 3, q));
      std::swap(pcos(5, 2, q), pcos(5, 3, q));
    }
  }
}

}  // namespace analysis
