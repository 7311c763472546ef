// The console messages of the input reader and the one way an input error
// ends a run: an input_failure carrying the message records, which the console
// writes before its pause and a stop with status 1.
#pragma once

#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "textio/layout.h"

namespace model {

struct input_messages {
  textio::layout first_file_name;   // XYZ report name blank
  textio::layout second_file_name;  // EIGEN report name blank
  textio::layout counts;            // layers, loads or points unreadable or below 1
  textio::layout memory;            // model arrays cannot be allocated
  textio::layout layer_properties;  // I3 layer: unreadable, E, nu or thickness not positive
  textio::layout layer_ratio;       // I3 layer: nu above 0.5
  textio::layout negative_slip;     // I3 layer: slip rate below 0
  textio::layout full_slip;         // I3 layer: slip rate 1 or more
  textio::layout half_space_properties;  // I3 layer
  textio::layout half_space_ratio;       // I3 layer
  textio::layout load;         // I3 load: unreadable, radius not positive
  textio::layout point;        // I4 point: unreadable
  textio::layout point_layer;  // I5 point: layer number outside the profile
  textio::layout point_depth;  // I5 point: depth outside its layer
  textio::layout base_slip;    // I3 layer: slip on a rigid base (partial friction is not modelled)
};

input_messages dataformat();

// What a refusal is about, for the front ends that name it: the item (layer,
// load, point, or the model as a whole), its number from 1 (0 for the model),
// the field by its input name, the rule it broke with the bound, and all of it
// in words, e.g. "layer 2: Poisson's ratio 0.7 must be at most 0.5".
struct input_fault {
  std::string item;   // "layer", "load", "point", "model"
  int index = 0;
  std::string field;  // E nu h slip | P a x y shape | layer x y z | layers loads points ...
  std::string rule;   // readable finite positive at_most at_least below one_of representable within
  double value = std::numeric_limits<double>::quiet_NaN();
  double bound = std::numeric_limits<double>::quiet_NaN();
  std::string words;
};

// A model the checks refuse; what() is the message as console records (CR LF),
// fault the same refusal for programs and in words.
struct input_failure : std::runtime_error {
  explicit input_failure(const std::string& records, input_fault f = {})
      : std::runtime_error(records), fault(std::move(f)) {}
  input_fault fault;
};

// Throws input_failure with the formatted message and its fault.
[[noreturn]] void input_error(const textio::layout& message,
                              std::initializer_list<textio::value> number = {},
                              input_fault fault = {});

}  // namespace model
