#include "driver/run.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <span>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <string>
#include <vector>

#include "analysis/normal.h"
#include "analysis/strains.h"
#include "engine/analyse.h"
#include "driver/fileformat.h"
#include "engine/superpose.h"
#include "parallel/team.h"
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

// Records as the writes of one writer made them: the bytes, and where each
// write ended. Handing them to a report write by write keeps the report's
// writes to its file where they were.
struct alignas(64) written_records {
  std::string bytes;
  std::vector<std::size_t> ends;
  void mark() { ends.push_back(bytes.size()); }
  void clear() {
    bytes.clear();
    ends.clear();
  }
  void empty_record() {
    bytes += "\r\n";
    mark();
  }
  void put(const textio::layout& l, std::initializer_list<value> v) {
    textio::append_records(bytes, l, v);
    mark();
  }
  void write_to(textio::report_file& f) const {
    std::size_t at = 0;
    for (const std::size_t end : ends) {
      f.write(std::string_view(bytes).substr(at, end - at));
      at = end;
    }
  }
};

void layer_profile(written_records& out, const dyn_array& m, const layouts& lay) {
  out.empty_record();
  out.put(lay[lay_layer_title], {});
  out.empty_record();
  out.put(lay[lay_layer_heading], {});
  for (int j = 1; j <= m.nlays_o; ++j) {
    if (j == m.nlays_o) {
      out.put(lay[lay_last_layer_row], {j, m.ee_o(j), m.aanu_o(j)});
    } else {
      out.put(lay[lay_layer_row], {j, m.ee_o(j), m.aanu_o(j), m.thick_o(j) * 1000.0, m.alfa_o(j)});
    }
  }
}

// The 22 values of a result row as the fields of a record.
void append_row(std::string& out, const textio::layout& l, const model::mat1<double>& rows, int k) {
  std::array<value, engine::value_columns> v;
  const double* row = rows.row(k);
  for (int c = 0; c < engine::value_columns; ++c) v[static_cast<std::size_t>(c)] = row[c];
  textio::append_records(out, l, std::span<const value>(v.data(), v.size()));
}

// A part of a report: text, then, with `records`, the records of every
// point in point order.
struct report_part {
  textio::report_file* file;
  written_records text;
  std::function<void(std::string&, int)> records;
};

// Writes the parts, each point's records after the other's, into the same
// bytes in the same writes to each file as one writer taking the parts in
// order and the points one after the other. The records of runs of
// consecutive points are formatted on several threads into blocks; each
// file's blocks of one batch of points are written, the files side by side,
// while the team formats the next batch. A write that fails is reported as
// that one writer would have met it: the first in the order of the parts.
class part_writer {
 public:
  part_writer(std::vector<report_part>& parts, int nmp) : parts_(parts), nmp_(nmp) {
    // A thread per 32 points at most, as the kernel passes take them: the
    // team's threads are parked by then.
    threads_ = std::max(1, std::min(parallel::available_cpus(), nmp / 32));
    for (std::size_t p = 0; p < parts_.size(); ++p) {
      lane* l = nullptr;
      for (auto& x : lanes_) {
        if (x.file == parts_[p].file) l = &x;
      }
      if (l == nullptr) {
        lanes_.push_back({parts_[p].file, {}, parts_.size(), 0, false, 0, {}});
        l = &lanes_.back();
      }
      l->parts.push_back(p);
      if (parts_[p].records) l->records = p;
    }
  }

  void run() {
    if (threads_ == 1) {
      run_alone();
      return;
    }
    // Blocks of `per_block` points; a batch holds `per_lane` blocks of each file.
    const int per_block = std::clamp(nmp_ / (4 * threads_), 16, 64);
    const int per_lane = std::max(1, 4 * threads_ / static_cast<int>(lanes_.size()));
    const int batch_points = per_block * per_lane;
    std::vector<lane_blocks> now(lanes_.size()), before(lanes_.size());
    for (int first = 1;; first += batch_points) {
      const bool more = first <= nmp_;
      const int last = std::min(nmp_, first + batch_points - 1);
      // Units 0..lanes-1 write each file's blocks of the batch before; the
      // others format this batch, block by block.
      std::vector<std::vector<int>> units;
      for (std::size_t l = 0; l < lanes_.size(); ++l) units.push_back({static_cast<int>(l)});
      std::vector<std::pair<std::size_t, std::size_t>> formats;  // lane, block
      for (std::size_t l = 0; l < lanes_.size(); ++l) {
        now[l].count = 0;
        if (!more || lanes_[l].records >= parts_.size() || stopped(l)) continue;
        now[l].first.clear();
        for (int k = first; k <= last; k += per_block) now[l].first.push_back(k);
        now[l].count = now[l].first.size();
        if (now[l].text.size() < now[l].count) now[l].text.resize(now[l].count);
        for (std::size_t i = 0; i < now[l].count; ++i) formats.emplace_back(l, i);
      }
      for (std::size_t u = 0; u < formats.size(); ++u) units.push_back({static_cast<int>(lanes_.size() + u)});
      parallel::for_each_point(threads_, units, [&](int, int u) {
        const auto unit = static_cast<std::size_t>(u);
        if (unit < lanes_.size()) {
          write_lane(unit, before[unit], false);
          return;
        }
        const auto [l, i] = formats[unit - lanes_.size()];
        written_records& out = now[l].text[i];
        out.clear();
        const int from = now[l].first[i];
        const int to = std::min(last, from + per_block - 1);
        const report_part& part = parts_[lanes_[l].records];
        for (int k = from; k <= to; ++k) {
          part.records(out.bytes, k);
          out.mark();
        }
      });
      if (!more) break;
      now.swap(before);
    }
    // Texts after a file's records, if any.
    for (std::size_t l = 0; l < lanes_.size(); ++l) write_lane(l, lane_blocks{}, true);
    const lane* failed = nullptr;
    for (const lane& l : lanes_) {
      if (l.failed && (failed == nullptr || l.failed_at < failed->failed_at)) failed = &l;
    }
    if (failed != nullptr) textio::fatal(failed->report);
  }

 private:
  // A file's parts (in order) and the one with its records.
  struct lane {
    textio::report_file* file;
    std::vector<std::size_t> parts;
    std::size_t records;      // parts_.size(): none
    std::size_t texts = 0;    // of its parts, those whose text is written
    bool failed = false;
    std::size_t failed_at = 0;  // the part being written when a write failed
    std::string report;         // that failure's report
  };
  // A lane's blocks of a batch: the first point of each and its records.
  struct lane_blocks {
    std::vector<int> first;
    std::vector<written_records> text;
    std::size_t count = 0;  // blocks of the batch
  };

  std::vector<report_part>& parts_;
  int nmp_;
  int threads_ = 1;
  std::vector<lane> lanes_;
  std::mutex lock_;  // the first failure of the lanes written side by side
  std::size_t first_failure_ = static_cast<std::size_t>(-1);

  // The part a lane writes next.
  std::size_t next_part(const lane& l) const {
    return l.texts < l.parts.size() && l.parts[l.texts] <= l.records ? l.parts[l.texts] : l.records;
  }

  // A failed file, or one whose next part comes after a failed write in
  // the order of the parts, is written no further.
  bool stopped(std::size_t index) {
    const lane& l = lanes_[index];
    const std::lock_guard<std::mutex> guard(lock_);
    return l.failed || next_part(l) > first_failure_;
  }

  // The lane's texts up to its records part, then the blocks; with `end`,
  // the texts after it. A failed write is kept for the end.
  void write_lane(std::size_t index, const lane_blocks& blocks, bool end) {
    if (stopped(index)) return;
    lane& l = lanes_[index];
    std::size_t at = next_part(l);
    textio::fatal_capture capture;
    try {
      for (; l.texts < l.parts.size() && (end || l.parts[l.texts] <= l.records); ++l.texts) {
        at = l.parts[l.texts];
        parts_[at].text.write_to(*l.file);
      }
      at = l.records;
      for (std::size_t i = 0; i < blocks.count; ++i) blocks.text[i].write_to(*l.file);
      if (blocks.count > 0) l.file->start_writeback();
    } catch (const textio::run_stop&) {
      const std::lock_guard<std::mutex> guard(lock_);
      l.failed = true;
      l.failed_at = at;
      l.report = capture.report();
      first_failure_ = std::min(first_failure_, at);
    }
  }

  void run_alone() {
    std::string out;
    std::size_t written = 0;
    const auto texts_to = [&](std::size_t p) {
      for (; written <= p; ++written) parts_[written].text.write_to(*parts_[written].file);
    };
    for (std::size_t p = 0; p < parts_.size(); ++p) {
      texts_to(p);
      if (!parts_[p].records) continue;
      for (int k = 1; k <= nmp_; ++k) {
        textio::stop_if_requested();
        out.clear();
        parts_[p].records(out, k);
        parts_[p].file->write(out);
      }
    }
  }
};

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

  // The parts of the reports in the order a single writer takes them.
  std::vector<report_part> parts;
  if (xyz_open) {
    report_part profile{&xyz, {}, {}};
    layer_profile(profile.text, m, lay);
    if (m.nlds == 1) {
      profile.text.empty_record();
      profile.text.put(lay[lay_single_title], {});
      profile.text.put(lay[lay_column_heading], {});
      profile.text.put(lay[lay_unit_heading], {});
      profile.records = [&](std::string& out, int k) {
        append_row(out, lay[lay_result_row_single], res.single_rows, k);
      };
    }
    parts.push_back(std::move(profile));
  }

  if (eigen_open) {
    report_part blocks{&eigen, {}, {}};
    layer_profile(blocks.text, m, lay);
    blocks.records = [&](std::string& block, int j) {
      const auto put = [&](layout_id id, std::initializer_list<value> v) {
        textio::append_records(block, lay[id], v);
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
    };
    parts.push_back(std::move(blocks));
  }

  if (m.nlds != 1 && xyz_open) {
    report_part totals{&xyz, {}, {}};
    totals.text.empty_record();
    totals.text.put(lay[lay_totals_title], {});
    totals.text.empty_record();
    totals.text.put(lay[lay_column_heading], {});
    totals.text.put(lay[lay_unit_heading], {});
    totals.records = [&](std::string& out, int j) { append_row(out, lay[lay_result_row], res.values, j); };
    parts.push_back(std::move(totals));
  }

  const textio::layout csv(csv_layout);
  parts.push_back({&out, {}, [&](std::string& o, int j) { append_row(o, csv, res.values, j); }});
  part_writer(parts, m.nmp).run();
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
