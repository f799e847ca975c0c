// datconv-sample DIRECTORY RECORDS [SEED]: writes a sample data.dat and
// comm.dat of RECORDS records (0 to 32766) into DIRECTORY, creating it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "tools/sample_data.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fputs("Usage: datconv-sample DIRECTORY RECORDS [SEED]\n", stderr);
        return 2;
    }
    char* end = nullptr;
    long records = std::strtol(argv[2], &end, 10);
    if (*end != '\0' || records < 0 || records > 32766) {
        std::fputs("datconv-sample: RECORDS must be a number from 0 to 32766\n", stderr);
        return 2;
    }
    unsigned long seed = argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 1;
    std::error_code made;
    std::filesystem::create_directory(argv[1], made);
    if (made) {
        std::fprintf(stderr, "%s: %s\n", argv[1], made.message().c_str());
        return 1;
    }
    if (!datconv::sample::writeSample(argv[1], static_cast<int>(records), static_cast<std::uint32_t>(seed))) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
