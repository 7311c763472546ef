/*
 * Binds f21 to the quadrature template, which sets k.ncase2 before each integral.
 */
#include "response/load_response.h"

namespace response {

void load_response(const model::dyn_array& m, kernel_state& k,
                   model::vec1<double>& resp) {
  load_response_with(m, k, resp, [&](double t) { return f21(m, k, t); });
}

}  // namespace response
