#pragma once

// The table of figures that ends a benchmark's output: each figure beside its baseline, their ratio and
// the target; and the line of each measurement's times.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

struct Figure {
    std::string name;
    double ours;
    std::string baselineName;
    double baseline;
    std::string unit;
    std::string target;
};

// Values with `decimals` places, ratios with `ratioDecimals`; the columns as wide as their longest entry.
inline void printFigures(const std::vector<Figure>& figures, int decimals, int ratioDecimals = 2) {
    int nameWidth = 6;
    int baselineWidth = 8;
    int unitWidth = 1;
    for (const Figure& figure : figures) {
        nameWidth = std::max(nameWidth, static_cast<int>(figure.name.size()));
        baselineWidth = std::max(baselineWidth, static_cast<int>(figure.baselineName.size()));
        unitWidth = std::max(unitWidth, static_cast<int>(figure.unit.size()));
    }
    const int valueWidth = 10 + unitWidth;
    std::printf("\n%-*s %*s  %-*s %*s %8s  %s\n", nameWidth, "figure", valueWidth, "ours", baselineWidth, "baseline",
                valueWidth, "baseline", "ratio", "target");
    for (const Figure& figure : figures)
        std::printf("%-*s %9.*f %-*s  %-*s %9.*f %-*s %7.*fx  %s\n", nameWidth, figure.name.c_str(), decimals,
                    figure.ours, unitWidth, figure.unit.c_str(), baselineWidth, figure.baselineName.c_str(), decimals,
                    figure.baseline, unitWidth, figure.unit.c_str(), ratioDecimals, figure.ours / figure.baseline,
                    figure.target.c_str());
}

// "  what, ms: t1 t2 ..." for times in seconds, shown in milliseconds with `decimals` places.
inline void printTimes(const char* what, const std::vector<double>& seconds, int decimals) {
    std::printf("  %s, ms:", what);
    for (const double value : seconds) std::printf(" %.*f", decimals, value * 1e3);
    std::printf("\n");
}

}  // namespace bench
