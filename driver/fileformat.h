// The layouts of the two analysis reports and of the response CSV, in the
// layout notation of textio (Iw Fw.d ESw.d nX 'text' / r(...)).
#pragma once

#include <array>
#include <string>

namespace driver {

// Indices into the array returned by fileformat(), in their fixed order.
enum layout_id : int {
  lay_layer_title,
  lay_layer_heading,      // two records
  lay_last_layer_row,
  lay_layer_row,
  lay_single_title,
  lay_column_heading,
  lay_result_row,         // totals of two or more loads
  lay_result_row_single,  // same layout, one load
  lay_point_title,
  lay_coord_heading,      // two records
  lay_coord_row,
  lay_principal_title,
  lay_principal_heading,
  lay_principal_row,
  lay_shear_title,
  lay_shear_heading,
  lay_shear_row,
  lay_totals_title,
  lay_strain_energy,
  lay_unit_heading,
  layout_count
};

std::array<std::string, layout_count> fileformat();

// One CSV record: 22 values, each E14.6 followed by ", ".
inline constexpr const char* csv_layout = "22(E14.6,', ')";

}  // namespace driver
