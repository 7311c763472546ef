#include "driver/run.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <string>
#include <vector>

#include "analysis/normal.h"
#include "analysis/strains.h"
#include "engine/analyse.h"
#include "driver/fileformat.h"
#include "parallel/point_steps.h"
#include "engine/superpose.h"
#include "model/dyn_array.h"
#include "model/inputdata.h"
#include "model/result_arrays.h"
#include "textio/console.h"
#include "textio/layout.h"
#include "textio/report_file.h"

namespace driver {
namespace {

using model::dyn_array;
using model::result_arrays;
using textio::value;

struct layouts {
  std::vector<textio::layout> l;
  explicit layouts(const std::array<std::string, layout_count>& text) {
    l.reserve(text.size());
    for (const auto& t : text) l.emplace_back(t);
  }
  const textio::layout& operator[](layout_id id) const { return l[static_cast<std::size_t>(id)]; }
};

void write_layer_profile(textio::report_file& f, const dyn_array& m, const layouts& lay) {
  f.write_empty();
  f.write(textio::format_records(lay[lay_layer_title], {}));
  f.write_empty();
  f.write(textio::format_records(lay[lay_layer_heading], {}));
  for (int j = 1; j <= m.nlays_o; ++j) {
    if (j == m.nlays_o) {
      f.write(textio::format_records(lay[lay_last_layer_row], {j, m.ee_o(j), m.aanu_o(j)}));
    } else {
      f.write(textio::format_records(
          lay[lay_layer_row],
          {j, m.ee_o(j), m.aanu_o(j), m.thick_o(j) * 1000.0, m.alfa_o(j)}));
    }
  }
}

// The 22 values of a result row as fields of a record.
std::vector<value> row_fields(const model::mat1<double>& rows, int k) {
  return std::vector<value>(rows.row(k), rows.row(k) + engine::value_columns);
}

std::string trim_right(std::string_view s) {
  const auto end = s.find_last_not_of(' ');
  return std::string(end == std::string_view::npos ? std::string_view{} : s.substr(0, end + 1));
}

// A report written over the model just read, over the response CSV or over
// the other report would destroy data: the run ends before anything is written.
void check_report_names(const std::string& infile, const std::string& xyz, bool xyz_open,
                        const std::string& eigen, bool eigen_open) {
  const auto clash = [&](const std::string& report, const std::string& other, const char* what) {
    if (textio::same_file(report, other)) {
      textio::fatal("report file \"" + report + "\" would overwrite " + what);
    }
  };
  if (xyz_open) {
    clash(xyz, infile, "the input file");
    clash(xyz, "RESPONCE.CSV", "the response file");
  }
  if (eigen_open) {
    clash(eigen, infile, "the input file");
    clash(eigen, "RESPONCE.CSV", "the response file");
  }
  if (xyz_open && eigen_open) clash(eigen, xyz, "the other report");
}


}  // namespace

void run(const engine::kernel_pass& pass) {
  dyn_array m;
  result_arrays r;
  std::string xyzname, eigenname;
  const std::string infile = "input.dat";
  double maxrad = 0;
  model::inputdata(m, r, xyzname, eigenname, infile, maxrad);

  const layouts lay(fileformat());

  const bool xyz_open = m.ntarget == 0 || m.ntarget == 2;
  const bool eigen_open = m.ntarget == 0 || m.ntarget == 3;
  // Every output is opened before the computing, so that one that cannot be
  // made ends the run at once, and put in place only when all are complete.
  textio::report_file xyz, eigen, out;
  check_report_names(infile, trim_right(xyzname), xyz_open, trim_right(eigenname), eigen_open);
  if (xyz_open) xyz.open(xyzname);
  if (eigen_open) eigen.open(eigenname);
  out.open("RESPONCE.CSV");

  // Every number first; the reports are formatted from them.
  engine::compute_options opt;
  opt.principal = eigen_open;
  opt.single_rows = xyz_open;
  engine::responses res;
  engine::compute(m, maxrad, pass, opt, r, res);

  const parallel::point_steps steps(m.nmp);
  if (xyz_open) {
    write_layer_profile(xyz, m, lay);
    if (m.nlds == 1) {
      xyz.write_empty();
      xyz.write(textio::format_records(lay[lay_single_title], {}));
      xyz.write(textio::format_records(lay[lay_column_heading], {}));
      xyz.write(textio::format_records(lay[lay_unit_heading], {}));
      steps.run(
          [&](int k) {
            return textio::format_records(lay[lay_result_row_single], row_fields(res.single_rows, k));
          },
          &xyz);
    }
  }

  if (eigen_open) {
    write_layer_profile(eigen, m, lay);
    steps.run(
        [&](int j) {
          std::string block;
          const auto put = [&](layout_id id, std::initializer_list<value> v) {
            block += textio::format_records(lay[id], v);
          };
          const auto empty = [&] { block += "\r\n"; };
          // pval rows 1..5 at 0, 3, .., 12; cosines of rows 1, 3, 5 at 15, 24, 33.
          const double* pv = res.principal.row(j);
          const auto pval = [&](int row, int l) { return pv[3 * (row - 1) + (l - 1)]; };
          const auto pcos = [&](int at, int l, int q) { return pv[at + 3 * (l - 1) + (q - 1)]; };
          empty();
          put(lay_point_title, {});
          put(lay_coord_heading, {});
          put(lay_coord_row, {m.cord(j, 1) * 1000.0, m.cord(j, 2) * 1000.0, m.cord(j, 3) * 1000.0});
          empty();
          put(lay_principal_title, {});
          empty();
          put(lay_principal_heading, {});
          for (int l = 1; l <= 3; ++l) {
            put(lay_principal_row,
                {l, pval(1, l), pval(2, l), pcos(15, l, 1), pcos(15, l, 2), pcos(15, l, 3)});
          }
          empty();
          put(lay_strain_energy, {pv[42]});
          empty();
          put(lay_shear_title, {});
          empty();
          put(lay_shear_heading, {});
          for (int l = 1; l <= 3; ++l) {
            put(lay_shear_row, {l, pval(3, l), pval(4, l), pcos(24, l, 1), pcos(24, l, 2),
                                pcos(24, l, 3), pval(5, l), pcos(33, l, 1), pcos(33, l, 2),
                                pcos(33, l, 3)});
          }
          return block;
        },
        &eigen);
  }

  if (m.nlds != 1 && xyz_open) {
    xyz.write_empty();
    xyz.write(textio::format_records(lay[lay_totals_title], {}));
    xyz.write_empty();
    xyz.write(textio::format_records(lay[lay_column_heading], {}));
    xyz.write(textio::format_records(lay[lay_unit_heading], {}));
    steps.run(
        [&](int j) { return textio::format_records(lay[lay_result_row], row_fields(res.values, j)); },
        &xyz);
  }

  const textio::layout csv(csv_layout);
  steps.run([&](int j) { return textio::format_records(csv, row_fields(res.values, j)); }, &out);
  textio::close_together({&xyz, &eigen, &out});

  // A result that overflowed or became NaN is written as computed, but the
  // run does not pass for a success.
  std::string where;
  if (engine::first_non_finite(m.nmp, res, where)) {
    std::fflush(stdout);
    std::fputs(("non-finite result at " + where + "\n").c_str(), stderr);
    std::fflush(stderr);
    throw textio::run_stop{3};
  }
}

}  // namespace driver
