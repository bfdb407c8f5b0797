#pragma once
// The main of a benchmark that needs an X display: without one it says where to run it and passes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace orvelle::bench {

inline int run_on_display(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::printf("no display: run under tests/desktop/run_gui.sh\n");
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace orvelle::bench
