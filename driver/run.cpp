#include "driver/run.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <string>
#include <vector>

#include "analysis/normal.h"
#include "analysis/strains.h"
#include "driver/fileformat.h"
#include "driver/parallel_pass.h"
#include "driver/superpose.h"
#include "model/dyn_array.h"
#include "model/inputdata.h"
#include "model/result_arrays.h"
#include "response/kernel_state.h"
#include "response/load_response.h"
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

// Result row: coordinates and displacements in mm, stresses, strains,
// volumetric strain, the three strain energies.
std::array<value, 22> result_values(const dyn_array& m, const model::mat1<double>& row, int k,
                                   double ev, const model::mat1<double>& enav) {
  std::array<value, 22> v;
  std::size_t n = 0;
  for (int c = 1; c <= 3; ++c) v[n++] = m.cord(k, c) * 1000.0;
  for (int c = 1; c <= 3; ++c) v[n++] = row(k, c) * 1000.0;
  for (int c = 4; c <= 15; ++c) v[n++] = row(k, c);
  v[n++] = ev;
  for (int c = 1; c <= 3; ++c) v[n++] = enav(k, c);
  return v;
}

// Runs a step for every point, in chunks of consecutive points on several
// threads, and writes each point's records, in point order, to a report.
// Every step touches only its own point's rows, so the results do not depend
// on the threads; a stop in a step reaches the caller as in point order.
class point_steps {
 public:
  explicit point_steps(int nmp) : nmp_(nmp) {
    threads_ = std::max(1, std::min(available_cpus(), nmp / 256));
  }

  void run(const std::function<std::string(int)>& step, textio::report_file* out) const {
    constexpr int chunk = 4096;
    std::vector<std::string> records;
    for (int first = 1; first <= nmp_; first += chunk) {
      const int last = std::min(nmp_, first + chunk - 1);
      records.assign(static_cast<std::size_t>(last - first + 1), std::string());
      const auto body = [&](int, int k) { records[static_cast<std::size_t>(k - first)] = step(k); };
      if (threads_ == 1) {
        for (int k = first; k <= last; ++k) body(0, k);
      } else {
        const int per_unit = std::max(1, (last - first + 1) / (4 * threads_));
        for_each_point(threads_, consecutive_units(first, last, per_unit), body);
      }
      if (out != nullptr) {
        for (const std::string& rec : records) out->write(rec);
      }
    }
  }

 private:
  int nmp_;
  int threads_;
};

std::string trim_right(std::string_view s) {
  const auto end = s.find_last_not_of(' ');
  return std::string(end == std::string_view::npos ? std::string_view{} : s.substr(0, end + 1));
}

// Two names that reach the same file: equal after normalisation, or, when both
// exist, the same file on disk.
bool same_file(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  if (fs::path(a).lexically_normal() == fs::path(b).lexically_normal()) return true;
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

// A report written over the model just read, over the response CSV or over
// the other report would destroy data: the run ends before anything is written.
void check_report_names(const std::string& infile, const std::string& xyz, bool xyz_open,
                        const std::string& eigen, bool eigen_open) {
  const auto clash = [&](const std::string& report, const std::string& other, const char* what) {
    if (same_file(report, other)) {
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

void plain_kernel_pass(const dyn_array& m, int j, double maxrad, model::mat1<double>& dst1,
                       model::vec1<double>& dssv) {
  response::kernel_state ks(m);
  ks.mtd = 2;
  model::vec1<double> resp(10);
  for (int k = 1; k <= m.nmp; ++k) {
    response::set_call_scalars(m, j, k, maxrad, ks);
    response::load_response(m, ks, resp);
    for (int c = 1; c <= 9; ++c) dst1(k, c) = resp(c);
    dssv(k) = resp(10);
  }
}

void run(const kernel_pass& pass) {
  dyn_array m;
  result_arrays r;
  std::string xyzname, eigenname;
  const std::string infile = "input.dat";
  double maxrad = 0;
  model::inputdata(m, r, xyzname, eigenname, infile, maxrad);

  const layouts lay(fileformat());

  const bool xyz_open = m.ntarget == 0 || m.ntarget == 2;
  const bool eigen_open = m.ntarget == 0 || m.ntarget == 3;
  textio::report_file xyz, eigen;
  check_report_names(infile, trim_right(xyzname), xyz_open, trim_right(eigenname), eigen_open);
  if (xyz_open) xyz.open(xyzname);
  if (eigen_open) eigen.open(eigenname);

  if (xyz_open) write_layer_profile(xyz, m, lay);
  if (eigen_open) write_layer_profile(eigen, m, lay);

  // The per-point work after the kernel is independent from point to point:
  // it runs on several threads, and the records go out in point order.
  const point_steps steps(m.nmp);

  for (int j = 1; j <= m.nlds; ++j) {
    for (int i = 1; i <= m.nmp; ++i) {
      for (int c = 1; c <= 10; ++c) r.dst1(i, c) = 0;
      r.dssv(i) = 0;
    }
    if (m.pp(j) != 0) pass(m, j, maxrad, r.dst1, r.dssv);

    if (m.nlds == 1 && xyz_open) {
      xyz.write_empty();
      xyz.write(textio::format_records(lay[lay_single_title], {}));
      xyz.write(textio::format_records(lay[lay_column_heading], {}));
      xyz.write(textio::format_records(lay[lay_unit_heading], {}));
    }

    // A point's steps read only its own rows: one team of threads for all.
    steps.run(
        [&](int k) {
          if (j == 1) {
            // The point's results and sums start at zero, written by the
            // thread that works on the point: a page the threads read first
            // would be the shared zero page, copied at the first write with
            // a flush of every CPU's TLB.
            for (auto* a : {&r.dst, &r.st, &r.stsum, &r.ddstsum, &r.enav}) {
              std::fill_n(a->row(k), a->cols(), 0.0);
            }
            r.ddssv(k) = 0;
          }
          for (int c = 1; c <= 9; ++c) r.dst(k, c) = clean_tiny(r.dst1(k, c));
          analysis::strains_rtz(m, r, m.layn(k), k);

          r.x(k) = m.xx(j, k);
          r.y(k) = m.yy(j, k);
          const double dz = m.zz(k);
          const double dr = m.rr(j, k);
          const int la = m.layn(k);
          analysis::change(k, r.x, r.y, dr, r.dst, r.st);
          analysis::strains_xyz(m, r, la, k);
          if (la == 1 && dz == 0) surface_treatment(m, r, j, k, dr);
          for (int c = 1; c <= 15; ++c) {
            r.stsum(k, c) += r.st(k, c);
            r.ddstsum(k, c) += r.dst(k, c);
          }
          r.ddssv(k) += r.dssv(k);
          std::string row;
          if (m.nlds == 1) {
            strain_energies(m, r, k, la, r.dssv(k));
            if (xyz_open) {
              row = textio::format_records(lay[lay_result_row_single],
                                           result_values(m, r.st, k, r.dssv(k), r.enav));
            }
          }
          return row;
        },
        m.nlds == 1 && xyz_open ? &xyz : nullptr);
  }

  steps.run(
      [&](int j) {
        const int la = m.layn(j);
        std::string block;
        if (!eigen_open) {
          // The principal values go only to the EIGEN report.
          strain_energies(m, r, j, la, r.ddssv(j));
          return block;
        }
        const auto put = [&](layout_id id, std::initializer_list<value> v) {
          block += textio::format_records(lay[id], v);
        };
        const auto empty = [&] { block += "\r\n"; };
        empty();
        put(lay_point_title, {});
        put(lay_coord_heading, {});
        put(lay_coord_row, {m.cord(j, 1) * 1000.0, m.cord(j, 2) * 1000.0, m.cord(j, 3) * 1000.0});
        empty();
        analysis::principal_values pv;
        analysis::normal(m, r, j, pv, la);
        put(lay_principal_title, {});
        empty();
        put(lay_principal_heading, {});
        for (int l = 1; l <= 3; ++l) {
          put(lay_principal_row, {l, pv.pval(1, l), pv.pval(2, l), pv.pcos(1, l, 1),
                                  pv.pcos(1, l, 2), pv.pcos(1, l, 3)});
        }
        empty();
        put(lay_strain_energy, {pv.strain_energy});
        strain_energies(m, r, j, la, r.ddssv(j));
        empty();
        put(lay_shear_title, {});
        empty();
        put(lay_shear_heading, {});
        for (int l = 1; l <= 3; ++l) {
          put(lay_shear_row, {l, pv.pval(3, l), pv.pval(4, l), pv.pcos(3, l, 1), pv.pcos(3, l, 2),
                              pv.pcos(3, l, 3), pv.pval(5, l), pv.pcos(5, l, 1), pv.pcos(5, l, 2),
                              pv.pcos(5, l, 3)});
        }
        return block;
      },
      eigen_open ? &eigen : nullptr);

  if (m.nlds != 1 && xyz_open) {
    xyz.write_empty();
    xyz.write(textio::format_records(lay[lay_totals_title], {}));
    xyz.write_empty();
    xyz.write(textio::format_records(lay[lay_column_heading], {}));
    xyz.write(textio::format_records(lay[lay_unit_heading], {}));
    steps.run(
        [&](int j) {
          return textio::format_records(lay[lay_result_row],
                                        result_values(m, r.stsum, j, r.ddssv(j), r.enav));
        },
        &xyz);
  }

  if (xyz_open) xyz.close();
  if (eigen_open) eigen.close();

  const textio::layout csv(csv_layout);
  textio::report_file out;
  out.open("RESPONCE.CSV");
  const auto& rows = m.nlds == 1 ? r.st : r.stsum;
  steps.run(
      [&](int j) { return textio::format_records(csv, result_values(m, rows, j, r.ddssv(j), r.enav)); },
      &out);
  out.close();
}

}  // namespace driver
