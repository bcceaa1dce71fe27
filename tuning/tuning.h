#pragma once

// The evaluation tuners, run modes of the program. Both read "./games.fen" in the working
// directory, print to standard output and write no file.

namespace tuning {

// "tune": Texel tuning of the live evaluation parameters.
void Tune();

// "trace-tune": gradient descent on a linear model of the evaluation, until an iteration no
// longer lowers the error or, when maxIterations is above 0, after that many iterations.
void TraceTune(int maxIterations = 0);

}  // namespace tuning
