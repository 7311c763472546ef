// The homogeneous half-space under a uniform horizontal traction over the
// unit disc, in closed form: the nine transform integrals of a horizontal
// load (harmonic1) for the half-space's own kernels, which a point near the
// surface subtracts from the layered ones and adds back from here. With
// G = J1(t), every one is a sum of L(nu, m) = int J1(t) t^m exp(-t z)
// J_nu(t r) dt, and Bessel's integral J1(t) = (2/pi) int sin(t sin th)
// sin th dth turns each into (2/pi) int_0^(pi/2) sin th Im K(nu, m)(z - i
// sin th) dth, K elementary: with R = sqrt(zeta^2 + r^2), S = zeta + R,
// q = r / S: K(0,-1) = -log S (up to a real constant), K(nu,-1) = q^nu / nu,
// K(nu,0) = q^nu / R, K(nu,1) = q^nu (nu R + zeta) / R^3. The angle
// integrals are smooth but for a peak (at z = 0 an inverse square root) at
// sin th = sqrt(r^2 + z^2): split there, each side mapped quadratically onto
// the peak, adaptive Gauss-Kronrod. Lengths in load radii.
#pragma once

namespace precise {

// K[0..8] of harmonic1 for the half-space of modulus E and ratio nu at
// distance r and depth z >= 0 (z = 0: the surface, where the integrals of
// the surface stresses are not formed: K[3..5] = 0); counts angle nodes.
void cerruti_integrals(double E, double nu, double r, double z, double K[9], long long& evaluations);

}  // namespace precise
