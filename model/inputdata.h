// The input reader: reads the whole problem from one file, checks every value
// (the first failure ends the run with its console message), converts mm and
// kN into m and MPa, splits layers thicker than about 1 m into sublayers and
// places every point in its working layer.
#pragma once

#include <string>

#include "model/dyn_array.h"
#include "model/result_arrays.h"

namespace model {

// Fills m and sizes r for m.nmp points. xyzname and eigenname are the two
// report names as read, 50 characters with leading blanks kept; maxrad is the
// largest load radius in m.
void inputdata(dyn_array& m, result_arrays& r, std::string& xyzname, std::string& eigenname,
               const std::string& infile, double& maxrad);

// The same reading, checks and messages for a file whose bytes are already in
// memory; file_name names it in the fatal input report.
void inputdata_bytes(dyn_array& m, result_arrays& r, std::string& xyzname, std::string& eigenname,
                     std::string bytes, std::string file_name, double& maxrad);

}  // namespace model
