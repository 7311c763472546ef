// Fixed-width number fields: the characters one value produces under the
// styles Iw, Fw.d, Ew.d and ESw.d. Pure functions; digits come from the exact
// binary value, rounded to nearest with ties to even.
#pragma once

#include <string>

namespace textio {

// Iw: the integer right-justified in w columns, or w asterisks when too wide.
std::string edit_i(long long v, int w);

// Fw.d: fixed point with d decimals; a leading "0" (or "-0" of a zero result)
// is dropped when exactly that makes the text fit.
std::string edit_f(double v, int w, int d);

// Ew.d: 0.d1...dd times a power of ten; the exponent loses its "E" beyond 99.
std::string edit_e(double v, int w, int d);

// ESw.d: d1.d2...d(d+1) times a power of ten.
std::string edit_es(double v, int w, int d);

// The same fields appended to `out`, without a string of their own: a report
// writes tens of them per point.
void append_i(std::string& out, long long v, int w);
void append_f(std::string& out, double v, int w, int d);
void append_e(std::string& out, double v, int w, int d);
void append_es(std::string& out, double v, int w, int d);

}  // namespace textio
