#pragma once

// The evaluation tuners, run modes of the program. Both read "./games.fen" in the working
// directory, print to standard output and write no file.

namespace tuning {

// "tune": Texel tuning of the live evaluation parameters.
void Tune();

// "trace-tune": gradient descent on a linear model of the evaluation.
void TraceTune();

}  // namespace tuning
