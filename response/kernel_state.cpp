/*
 * Sizes every layer array by nlays, so a workspace serves models of that many layers.
 */
#include "response/kernel_state.h"

namespace response {

kernel_state::kernel_state(const model::dyn_array& m)
    : slp(m.nlays),
      a2(m.nlays),
      b2(m.nlays),
      c2(m.nlays),
      d2(m.nlays),
      pr2(m.nlays, 4, 4),
      tpr2(m.nlays, 4, 4) {}

}  // namespace response
