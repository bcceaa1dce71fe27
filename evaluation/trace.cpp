#include "evaluation/trace.h"

namespace evaluation {

Trace T{};

}  // namespace evaluation
