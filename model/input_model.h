// A model as the input file states it, in its units (mm, kN, MPa): the
// records of the layers, loads and points before any check or conversion.
// The in-memory front ends build one of these; the file reader can give back
// the one it read.
#pragma once

#include <string>
#include <vector>

#include "model/dyn_array.h"

namespace model {

struct layer_record {
  double e = 0, nu = 0;
  double t = 0;     // thickness, mm; unused for a half-space
  double slip = 0;  // slip rate of the interface below, 0 bonded .. <1
};

struct load_record {
  int nol = 3;  // 1 rigid plate, 2 parabolic, 3 uniform
  double p = 0;  // total force, kN
  double a = 0;  // radius, mm
  double x = 0, y = 0;  // centre, mm
};

struct point_record {
  int layer = 1;  // 1 = top layer, as read
  double x = 0, y = 0, z = 0;  // mm, z depth below the surface
};

struct input_model {
  std::string title;  // first word of the title record
  int ntarget = 0;
  std::string xyzname, eigenname;  // as read, trailing blanks removed
  std::vector<layer_record> layers;  // top to bottom, the last one below every interface
  std::vector<load_record> loads;
  std::vector<point_record> points;
  // With a rigid base the last layer has the thickness of its record.
  base_kind base = base_kind::halfspace;
};

}  // namespace model
