/*
 * Fills a table of layout strings, indexed by layout_id, and returns it by value. Titles and
 * headings carry quoted text only, rows carry the number fields, and the two line up only through
 * their widths and nX skips, so a changed width in one must be matched in the other.
 */
#include "driver/fileformat.h"

namespace driver {

std::array<std::string, layout_count> fileformat() {
  std::array<std::string, layout_count> f;
  f[lay_layer_title] = "3X,'====  LAYER PROFILE ===='";
  // The doubled quote prints one apostrophe, and the slash starts the second record.
  f[lay_layer_heading] =
      "3X,'LAYER',6X,'YOUNG''S',7X,'POISSON''S',3X,'THICKNESS',7X,'SLIP',/,"
      "3X,'NUMBER',3X,'MODULUS(MPa)',6X,'RATIO',7X,'(mm)',10X,'RATE'";
  f[lay_last_layer_row] = "4X,I3,5X,F10.2,8X,F4.2";
  f[lay_layer_row] = "4X,I3,5X,F10.2,8X,F4.2,6X,F7.2,9X,F4.2";
  // 3 + 30 + 191 characters put 'Volumetric' at column 225, above 'Strain' at 227 in the column
  // heading.
  f[lay_single_title] = "3X,'===== ANALYTICAL RESULTS =====',191X,'Volumetric'";
  f[lay_column_heading] =
      "5X,'X',8X,'Y',9X,'Z',11X,'Ux',10X,'Uy',10X,'Uz',9X,'STRx',8X,'STRy',8X,'STRz',"
      "7X,'STRxy',7X,'STRxz',7X,'STRyz',8X,'EPSx',8X,'EPSy',8X,'EPSz',7X,'EPSxy',"
      "7X,'EPSxz',7X,'EPSyz',7X,'EPSv',8X,'Strain',4X,'Dispertion',4X,'Total'";
  f[lay_result_row] = "F9.2,1X,F9.2,1X,F9.2,1X,15ES12.4,1X,4ES12.4";
  // Copied from the entry above, so it must stay after that assignment or it would be empty.
  f[lay_result_row_single] = f[lay_result_row];
  f[lay_point_title] = "36X,'POINT OF MEASUREMENT'";
  f[lay_coord_heading] = "36X,'X',9X,'Y',9X,'Z',/,34X,'(mm)',6X,'(mm)',6X,'(mm)'";
  f[lay_coord_row] = "31X,F8.2,2X,F8.2,2X,F8.2";
  f[lay_principal_title] = "3X,'PRINCIPAL STRESS AND STRAINS AND THEIR DIRECTION COSINES'";
  f[lay_principal_heading] = "11X,'STR(MPa)',7X,'EPS',9X,'L',8X,'M',8X,'N'";
  f[lay_principal_row] = "5X,I1,1X,ES12.4,1X,ES12.4,2X,F7.4,2X,F7.4,2X,F7.4";
  f[lay_shear_title] =
      "3X,'MAXIMUM VALUES AND DIRECTION COSINES OF SHEAR STRESSES AND STRAINS WITH "
      "CORRESPONDING NORMAL STRESSES'";
  f[lay_shear_heading] =
      "10X,'SHR(MPa)',7X,'GAMMA',8X,'L',8X,'M',8X,'N',8X,'NRM(MPa)',7X,'L',8X,'M',8X,'N'";
  f[lay_shear_row] =
      "5X,I1,1X,ES12.4,1X,ES12.4,2X,F7.4,2X,F7.4,2X,F7.4,3X,ES12.4,2X,F7.4,2X,F7.4,2X,F7.4";
  f[lay_totals_title] =
      "3X,'====  TOTAL STRESS AND DISPLACEMENT RESULTS  ====',160X,'Volumetric',4X,'Shear'";
  f[lay_strain_energy] = "3X,'STRAIN ENERGY : ',ES12.4";
  f[lay_unit_heading] =
      "3X,'(mm)',6X,'(mm)',6X,'(mm)',8X,'(mm)',8X,'(mm)',8X,'(mm)',7X,'(MPa)',7X,'(MPa)',"
      "7X,'(MPa)',7X,'(MPa)',7X,'(MPa)',7X,'(MPa)',91X,'Energy',6X,'Energy',6X,'Energy'";
  return f;
}

}  // namespace driver
