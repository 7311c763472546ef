// The model of one run: counts, the layer profile as read and as worked
// (thick layers split), the loads, the points and their geometry relative to
// every load. Filled by inputdata, read-only afterwards, so that the kernel can
// take it by const reference from several threads.
// Units: lengths in m, moduli and pressures in MPa; z grows downward.
// The short names are explained in ARCHITECTURE.md (Glossary).
#pragma once

#include "model/arrays.h"

namespace model {

// What the last working layer rests on: an elastic half-space (the layer is
// infinitely deep), or a rigid base under a layer of finite thickness, either
// bonded (no displacement) or smooth (no vertical displacement, no shear).
enum class base_kind { halfspace, rigid_bonded, rigid_smooth };

struct dyn_array {
  // Counts and switches.
  int nlays_o = 0;  // layers as read, half-space included
  int nlays = 0;    // working layers, half-space included
  int nlds = 0;     // loads
  int nmp = 0;      // evaluation points
  int ntarget = 0;  // report selector: 0 both, 2 XYZ, 3 EIGEN, other none
  // Each load record overwrites nol; the last one applies to every load.
  // 1 rigid plate, 2 parabolic, 3 uniform.
  int nol = 0;

  // Profile as read (only the layer-profile report uses it).
  // ee_o: Young's modulus, MPa; aanu_o: Poisson's ratio; thick_o: thickness
  // of each layer above the half-space, m; alfa_o: slip rate of the
  // interface below each layer, 0 bonded .. < 1 (the half-space's unused).
  // On a rigid base thick_o, like thick, has an entry for the last layer.
  vec1<double> ee_o, aanu_o, thick_o, alfa_o;  // (nlays_o), thick_o (nlays_o - 1)

  // Working profile: the layers as read, those of 1.0001 m or more split
  // into equal sublayers of about 1 m. ee: Young's modulus, MPa; aanu:
  // Poisson's ratio; thick: thickness, m; alfa: slip rate of the interface
  // below the layer (the deepest sublayer keeps the read layer's; every
  // sublayer of layer 1 keeps layer 1's); h: depth of the layer's top, m.
  vec1<double> ee, aanu, thick, alfa, h;  // (nlays), thick (nlays - 1); h: layer tops, m
  // On a rigid base thick has nlays entries: thick(nlays) is the last
  // layer's, and the base lies at h(nlays) + thick(nlays).
  base_kind base = base_kind::halfspace;

  // Loads.
  vec1<double> pp;      // mean pressure force / (pi radius^2), MPa, positive down
  vec1<double> radius;  // load radius a, m
  mat1<double> pcord;   // (nlds, 2): centre x, y in m

  // Points.
  mat1<double> cord;   // (nmp, 3): x, y, depth z in m, as read
  vec1<int> layn_o;    // layer of the point as read
  vec1<int> layn;      // working layer of the point, 1..nlays
  vec1<double> zz;     // depth below the top of the working layer, m
  vec1<int> ne0;       // 0: depth lies in the declared layer, 1: not (run stops)

  // Load-to-point geometry, (nlds, nmp), m: xx, yy point minus load centre,
  // rr = sqrt(xx^2 + yy^2) the distance from the load axis.
  mat1<double> xx, yy, rr;
};

}  // namespace model
