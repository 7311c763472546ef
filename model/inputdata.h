// The input reader: reads the whole problem from one file, checks every value
// (the first failure ends the run with its console message), converts mm and
// kN into m and MPa, splits layers thicker than about 1 m into sublayers and
// places every point in its working layer.
#pragma once

#include <string>

#include "model/dyn_array.h"
#include "model/input_model.h"
#include "model/result_arrays.h"

namespace model {

// Fills m and sizes r for m.nmp points. xyzname and eigenname are the two
// report names as read, 50 characters with leading blanks kept; maxrad is the
// largest load radius in m. With raw, the records as read are given back too.
void inputdata(dyn_array& m, result_arrays& r, std::string& xyzname, std::string& eigenname,
               const std::string& infile, double& maxrad, input_model* raw = nullptr);

// The same reading, checks and messages for a file whose bytes are already in
// memory; file_name names it in the fatal input report. With raw, the records
// as read are given back too.
void inputdata_bytes(dyn_array& m, result_arrays& r, std::string& xyzname, std::string& eigenname,
                     std::string bytes, std::string file_name, double& maxrad,
                     input_model* raw = nullptr);

// The same checks, messages and conversions for a model built in memory
// (records in input units); maxrad as above. An input error throws
// input_failure, as from the file.
void build_model(const input_model& in, dyn_array& m, result_arrays& r, double& maxrad);

}  // namespace model
