// Writes the seed corpus: the example inputs, the valid test deck and every
// input-error deck of the model tests (input), records of every free-format
// form (reader), and the number-field edge values (edit). Run from the tree:
//   g++ -std=c++20 -I. fuzz/make_seeds.cpp -lgtest -pthread -o /tmp/make_seeds && /tmp/make_seeds fuzz/corpus
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "tests/model/input_deck.h"

namespace fs = std::filesystem;

namespace {

int counter = 0;

void put(const fs::path& dir, std::string_view kind, std::string_view bytes) {
  fs::create_directories(dir);
  char name[32];
  std::snprintf(name, sizeof name, "seed-%s-%03d", std::string(kind).c_str(), ++counter);
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

std::string file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path out = argc > 1 ? argv[1] : "fuzz/corpus";

  // Whole input files.
  for (const auto& e : fs::directory_iterator("examples"))
    if (fs::exists(e.path() / "input.dat")) put(out / "input", "example", file(e.path() / "input.dat"));
  put(out / "input", "deck", input_test::deck{}.text());
  for (const auto& c : input_test::error_cases) put(out / "input", "error", c.input.text());
  for (const std::string_view layers : {"3000 0.35 2000 0.2\n100 0.4", "3000 0.35 2500 0\n2000 0.3 1500 0.1\n100 0.4"})
    put(out / "input", "split", input_test::deck{.counts = "3 1 2", .layers = layers, .points = "1 0 0 1000\n2 5 5 2000"}.text());

  // Free-format records, each behind an operation prefix (count, then ops).
  constexpr std::string_view records[] = {
      "1 2\n", "1,2\n", "1 , 2\n", "1\n2\n", "1\t2\r\n", "1,,3\n", ",5,6\n", "2*,9\n", "200 0.35 /\n",
      "3*0.5\n", "2*150.0 0.4\n", "0*ABC\n", "300000000*1\n", "3.0\n", "12abc\n", "-2147483648\n",
      "2147483647\n", "5 5. .5 5.25\n", "1.5E3 1.5d3 1.5+3 1.5e-3\n", "Inf -infinity NaN\n", "1e400 1e-400\n",
      "MODEL TITLE\n", "'quoted ''text'' here'\n", "\"dq\"\"x\"\n", "'unclosed\nnext\n", "   \n\n7\n", "a/b\n",
      "last line without feed"};
  constexpr std::uint8_t op_sets[][5] = {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 5, 0x7a}, {3, 6, 0x7f, 4}, {1, 0x78}};
  for (const auto& ops : op_sets) {
    for (const auto rec : records) {
      std::string bytes(reinterpret_cast<const char*>(ops), 1 + ops[0]);
      bytes += rec;
      bytes += "9 8 7\nTEXT\n";
      put(out / "reader", "rec", bytes);
    }
  }

  // Number fields: edge values as raw doubles and as decimal text.
  constexpr double values[] = {0.5,      -0.5,        0.125,       0.375,   9.999,   -0.004, 12.345,   2.675,
                               9999.995, -0.70710678, 1.0,         -0.001,  99999.99, 1234.567, 12345678.9, 0.0,
                               -0.0,     9.99995,     123456.789,  1.0e100, 1.5,     -1.5,   -2.5e-100, 1234.5678,
                               9.9999996, 1.0e-5,     4.9e-324,    1.7976931348623157e308, 1e-99, 9.99999e99};
  for (const double v : values) {
    char raw[16] = {};
    std::memcpy(raw, &v, sizeof v);
    const std::int64_t i = static_cast<std::int64_t>(v * 1000);
    std::memcpy(raw + 8, &i, sizeof i);
    put(out / "edit", "raw", std::string_view(raw, sizeof raw));
    char text[40];
    std::snprintf(text, sizeof text, "T%.17g", v);
    put(out / "edit", "text", text);
  }
  for (const std::string_view t : {"Tnan", "Tinf", "T-inf", "T0.005", "T-0.005", "T99.995", "T-9.995"})
    put(out / "edit", "text", t);
  return 0;
}
