// A homogeneous elastic half-space under one circular surface load, in
// closed form: the response that the layered solution subtracts and adds back
// for points at or near the surface. Lengths are in units of the load radius
// a; p is the mean contact pressure (positive downward), z the depth.
//
// On the surface the response follows from the load's pressure p(r), its
// resultant within r and the surface deflection integral D(r), with complete
// elliptic integrals. Below it, every transform integral reduces, through
// Bessel's integral for the load's own Bessel function, to elementary
// complex functions of zeta = z + i sin(theta) integrated over theta in
// [0, pi/2] (closed form for the rigid plate).
#pragma once

namespace precise {

// The seven transform integrals of a point, in their order: u_r / a, u_z / a,
// sigma_z, tau_rz, sigma_r, sigma_theta, volumetric strain.
struct halfspace_values {
  double ur = 0, uz = 0, sz = 0, trz = 0, sr = 0, st = 0, ev = 0;
};

// Depth below which a point of the top layer counts as a surface point: the
// interior forms are exact there too, but slow.
inline constexpr double surface_depth = 1e-9;

// Load shapes: 1 rigid plate p / (2 sqrt(1 - r^2)), 2 parabolic 2 p (1 - r^2),
// 3 uniform p; all with mean pressure p over the unit disc.
// z < surface_depth gives the surface values. On a rigid plate's edge the
// stresses and the volumetric strain are unbounded; they are taken at
// r = 1 - edge_inset.
halfspace_values halfspace(int nol, double p, double E, double nu, double r, double z,
                           double edge_inset, long long& angle_evaluations);

// Surface values (z = 0).
halfspace_values halfspace_surface(int nol, double p, double E, double nu, double r,
                                   double edge_inset);

// Interior values (z > 0); adds the number of angle nodes to angle_evaluations.
halfspace_values halfspace_interior(int nol, double p, double E, double nu, double r, double z,
                                    long long& angle_evaluations);

// Complete elliptic integrals of the first and second kind, parameter m = k^2
// (0 <= m < 1), by the arithmetic-geometric mean.
void elliptic_ke(double m, double& K, double& E);

// D(r): the integral over t of the Hankel transform of the pressure times
// J0(t r); the surface deflection is 2 (1 - nu^2) / E times it.
double surface_deflection_integral(int nol, double p, double r);

}  // namespace precise
