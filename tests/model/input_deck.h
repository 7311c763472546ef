// Small input files for the input reader's tests: a valid two-layer model
// whose records can be replaced one group at a time, and the table of input
// errors with the exact console bytes each one must produce.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <stdlib.h>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace input_test {

// The members are views, so a replacement must be a literal or a string that outlives the deck. A
// group may hold several records separated by line feeds, and nothing here checks their number
// against counts.
struct deck {
  std::string_view title = "LAYERED TEST MODEL";
  std::string_view selector = "1";  // no named report
  std::string_view xyz = "xyz.out";
  std::string_view eigen = "eigen.out";
  // Layers, loads and points, in that order. A case that adds records to a group has to raise its
  // number here too, unless the mismatch is what it tests.
  std::string_view counts = "2 1 1";
  // The last record is the half-space, which needs no thickness or slip. With the default, layer 1
  // reaches down to 200 mm, the depth that the point cases are measured against.
  std::string_view layers = "3000 0.35 200 0\n100 0.4";  // E nu t(mm) alfa; E nu
  std::string_view loads = "3 49 150 0 0";              // nol P(kN) a x y (mm)
  // A depth of 100 mm lies in the middle of layer 1, well away from the interface and its
  // tolerance.
  std::string_view points = "1 0 0 100";                // L x y z (mm)

  std::string text() const {
    std::string s;
    // The literals are wrapped in std::string_view because a braced list in a range-for needs one
    // common element type.
    for (const std::string_view line :
         {title, selector, std::string_view("REPORT FILES"), xyz, eigen,
          std::string_view("LAYERS LOADS POINTS"), counts, std::string_view("LAYERS"),
          std::string_view("E NU H ALFA"), layers, std::string_view("LOADS"),
          std::string_view("NOL P A X Y"), loads, std::string_view("POINTS"),
          std::string_view("L X Y Z"), points}) {
      s += line;
      // Records end in a bare LF, the last one included, while the expected messages use CR LF.
      s += '\n';
    }
    return s;
  }
};

// The tests compare out with the text carried by the thrown model::input_failure, and use name
// only to label a failing case.
struct error_case {
  std::string_view name;
  deck input;
  std::string_view out;  // standard output, byte for byte
};

inline constexpr std::string_view pause_prompt =
    "PAUSE statement executed.  Hit Return to continue\n";

inline constexpr std::string_view xyz_missing = "\r\n ERROR: XYZ-FILE IS MISSING!\r\n\r\n";
inline constexpr std::string_view eigen_missing = "\r\n ERROR: EIGEN-FILE IS MISSING!\r\n\r\n";
inline constexpr std::string_view counts_error =
    "\r\n ERROR: NUMBER OF LAYERS, LOAD OR MEASUREMENT POINTS!\r\n\r\n";
// Unlike the messages around it, this one has no leading CR LF.
inline constexpr std::string_view memory_error =
    " NO ENOUGH MEMORY -> SHOULD REDUCE PROBLEM SIZE!\r\n\r\n";
// The blanks count, since messages are compared whole: the number fills three columns for layers
// and loads.
inline constexpr std::string_view layer1_error = "\r\n ERROR: PROPERTIES OF LAYER-  1!\r\n\r\n";
inline constexpr std::string_view layer2_error = "\r\n ERROR: PROPERTIES OF LAYER-  2!\r\n\r\n";
inline constexpr std::string_view load1_error = "\r\n ERROR: DATA OF LOAD-  1!\r\n\r\n";
// Here the number fills four columns, but five in the two messages below that concern the point's
// layer and depth.
inline constexpr std::string_view point1_error = "\r\n ERROR: MEASUREMENT POINT-   1!\r\n\r\n";
inline constexpr std::string_view point1_layer =
    "\r\n ERROR: LAYER NUMBER FOR MEASUREMENT POINT-    1\r\n\r\n";
inline constexpr std::string_view point1_depth =
    "\r\n ERROR: LAYER NUMBER OR Z-COORDINATE OF MEASUREMENT POINT-    1\r\n\r\n";

// Each entry must be refused with an input_failure; faults that stop the run with status 2, such
// as a malformed selector, do not belong here. Some values rely on arithmetic: a radius of 1e-200
// mm squares to zero, so the pressure is 0/0 = NaN without force and Inf with 49 kN. A depth of
// 1e160 over a radius of 1e-155 exceeds the range of a double. In the short layer record, the slip
// is taken from the next record's 2000, hence the slip message. The point at 199.999999 mm is 1e-9
// m too high, whereas 1e-11 m is accepted.
inline constexpr error_case error_cases[] = {
    {"xyz name empty", {.xyz = ""}, xyz_missing},
    {"xyz name of blanks, report not selected", {.xyz = "      "}, xyz_missing},
    {"eigen name empty", {.eigen = ""}, eigen_missing},
    {"no layers", {.counts = "0 1 1"}, counts_error},
    {"no points", {.counts = "2 1 0"}, counts_error},
    {"count with decimal point", {.counts = "2.0 1 1"}, counts_error},
    {"counts cut by slash", {.counts = "2 1 /"}, counts_error},
    {"counts with null value", {.counts = "2,,1"}, counts_error},
    {"model too large", {.counts = "1 2000000000 2000000000", .layers = "100 0.4"}, memory_error},
    {"too many sublayers", {.layers = "3000 0.35 1e15 0\n100 0.4"}, memory_error},
    {"layer modulus zero", {.layers = "0 0.35 200 0\n100 0.4"}, layer1_error},
    {"layer ratio zero", {.layers = "3000 0 200 0\n100 0.4"}, layer1_error},
    {"layer thickness negative", {.layers = "3000 0.35 -200 0\n100 0.4"}, layer1_error},
    {"layer value malformed", {.layers = "3000 0.35 2OO 0\n100 0.4"}, layer1_error},
    {"layer with null value", {.layers = "3000,,200,0\n100 0.4"}, layer1_error},
    {"layer cut by slash", {.layers = "3000 0.35 200 /\n100 0.4"}, layer1_error},
    {"layer slip NaN", {.layers = "3000 0.35 200 NaN\n100 0.4"}, layer1_error},
    {"layer modulus Inf", {.layers = "Inf 0.35 200 0\n100 0.4"}, layer1_error},
    {"short layer record takes the next one",
     {.counts = "3 1 1", .layers = "3000 0.35 200\n2000 0.3 300 0\n100 0.4"},
     "\r\n SLIP RATE NO.   1 SHOULD BE < 1.0!\r\n\r\n"},
    {"second layer thickness zero",
     {.counts = "3 1 1", .layers = "3000 0.35 200 0\n2000 0.3 0 0\n100 0.4"},
     layer2_error},
    {"layer ratio above one half", {.layers = "3000 0.50001 200 0\n100 0.4"},
     "\r\n MU(  1) SHOULD BE <= 0.50!\r\n"},
    {"negative slip", {.layers = "3000 0.35 200 -0.1\n100 0.4"},
     "\r\n SLIP RATE NO.   1 SHOULD BE > 0!\r\n\r\n"},
    {"full slip", {.layers = "3000 0.35 200 1.0\n100 0.4"},
     "\r\n SLIP RATE NO.   1 SHOULD BE < 1.0!\r\n\r\n"},
    {"half-space modulus zero", {.layers = "3000 0.35 200 0\n0 0.4"}, layer2_error},
    {"half-space ratio NaN", {.layers = "3000 0.35 200 0\n100 NaN"}, layer2_error},
    {"half-space with null value", {.layers = "3000 0.35 200 0\n100,,"}, layer2_error},
    {"half-space ratio above one half", {.layers = "3000 0.35 200 0\n100 0.6"},
     "\r\n MU(  2) SHOULD BE <= 0.50\r\n\r\n"},
    {"load radius zero", {.loads = "3 49 0 0 0"}, load1_error},
    {"load value malformed", {.loads = "3 49 150 x 0"}, load1_error},
    {"load distribution 4", {.loads = "4 49 150 0 0"}, load1_error},
    {"load distribution 0", {.loads = "0 49 150 0 0"}, load1_error},
    {"load force NaN", {.loads = "3 nan 150 0 0"}, load1_error},
    {"load cut by slash", {.loads = "3 49 150 /"}, load1_error},
    {"second load radius negative", {.counts = "2 2 1", .loads = "3 49 150 0 0\n3 49 -1 0 0"},
     "\r\n ERROR: DATA OF LOAD-  2!\r\n\r\n"},
    {"load pressure NaN: radius squared underflows, no force", {.loads = "3 0 1e-200 0 0"}, load1_error},
    {"load pressure Inf: radius squared underflows", {.loads = "3 49 1e-200 0 0"}, load1_error},
    {"load radii too far apart for the largest in units of the other",
     {.counts = "2 2 1", .loads = "3 49 1e300 0 0\n3 1e-250 1e-150 0 0"}, "\r\n ERROR: DATA OF LOAD-  2!\r\n\r\n"},
    {"point distance from the load overflows", {.points = "1 1e300 0 100"}, point1_error},
    {"point depth in units of the radius overflows", {.loads = "3 1e-290 1e-155 0 0", .points = "2 0 0 1e160"},
     point1_error},
    {"point value malformed", {.points = "1 0 0 1O0"}, point1_error},
    {"point layer with decimal point", {.points = "1.0 0 0 100"}, point1_error},
    {"point depth Inf", {.points = "1 0 0 -Inf"}, point1_error},
    {"point cut by slash", {.points = "1 0 0 /"}, point1_error},
    {"point in layer 0", {.points = "0 0 0 100"}, point1_layer},
    {"point below the half-space number", {.points = "3 0 0 100"}, point1_layer},
    {"point below its layer", {.points = "1 0 0 300"}, point1_depth},
    {"point 1e-9 m above its layer", {.points = "2 0 0 199.999999"}, point1_depth},
    {"point in the half-space above it", {.counts = "3 1 1",
                                          .layers = "3000 0.35 200 0\n2000 0.3 300 0\n100 0.4",
                                          .points = "3 0 0 499"},
     point1_depth},
    {"second point above its layer", {.counts = "2 1 2", .points = "1 0 0 0\n2 0 0 100"},
     "\r\n ERROR: LAYER NUMBER OR Z-COORDINATE OF MEASUREMENT POINT-    2\r\n\r\n"},
};

// A fresh empty folder for one run, removed with everything in it.
struct scratch {
  // The name must end in six X characters, which mkdtemp replaces.
  std::string path = testing::TempDir() + "layered_model_XXXXXX";
  scratch() {
    // mkdtemp writes the unique name into path's own buffer, so path is the real folder name from
    // here on. A failure marks the test as failed but does not stop it.
    if (::mkdtemp(path.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  }
  ~scratch() {
    // With an error code, remove_all reports a file system error here instead of throwing, and an
    // exception leaving a destructor would end the whole test program.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  // A copy would name the same folder, and whichever object died first would delete it under the
  // other.
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;
};

inline void write_file(const std::string& path, std::string_view text) {
  // Binary mode keeps the bytes as given on every platform. An existing file is replaced, and the
  // stream closes on return, so a reader opened afterwards sees the whole text.
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// A file that cannot be opened gives an empty string, just as an empty file does; use exists to
// tell them apart.
inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Opening for reading never creates the file, so the check itself cannot upset a test that expects
// it to be absent. A file that exists but cannot be read counts as absent.
inline bool exists(const std::string& path) { return std::ifstream(path).good(); }

}  // namespace input_test
