#pragma once

#include <string>

namespace testkit {

// This test program's own path: started again with "--child MODE ...", it is the child of the
// child-process tests (main.cpp).
inline std::string self;

}  // namespace testkit
