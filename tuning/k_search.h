#pragma once

#include <cstdio>

namespace tuning {

// The k search of both tuners: the first pass scans -10 ... 10 in steps of 1, each later one
// scans around the best k so far with a step ten times smaller; errors compare with <=, so
// among equal errors the larger k wins. k is the value error() reads. Prints one line per
// pass through print and leaves k at the result.
template <class Error, class Print>
void searchK(int passes, double& k, const Error& error, const Print& print) {
    double start = -10, end = 10, step = 1;
    k = start;
    double best = error();
    char line[96];
    for (int pass = 1; pass <= passes; pass++) {
        k = start - step;
        while (k < end) {
            k += step;
            const double e = error();
            if (e <= best) {
                best = e;
                start = k;
            }
        }
        std::snprintf(line, sizeof line, "Optimal k after %d steps: %.17g\n", pass, start - step);
        print(line);
        end = start + step;
        const double previous = step;
        step /= 10;
        start -= previous;
    }
    k = start;
}

}  // namespace tuning
