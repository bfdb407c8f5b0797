// zav_write <engine-input.sqlite> <tables folder> <datas folder>: writes sde.dat and names.dat.
#include <chrono>
#include <cstdio>
#include <exception>

#include "writer.hpp"

// Exits with 2 on wrong usage and 1 when the work throws; reaching the end of main means 0.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: zav_write <engine-input.sqlite> <tables folder> <datas folder>\n");
        return 2;
    }
    // A steady clock keeps the reported duration right if the system time is changed during the
    // run.
    auto started = std::chrono::steady_clock::now();
    // The writer reports bad input by throwing, and the message printed is the exception's own.
    try {
        auto counts = zav_write::write_engine_files(argv[1], argv[2], argv[3]);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("[zav] sde.dat and names.dat: %zu types, %zu attributes, %zu effects, %zu names (%.1f s)\n", counts.types,
                    counts.attributes, counts.effects, counts.names, s);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[zav] %s\n", e.what());
        return 1;
    }
}
