// Runs a fuzz target once on each file of a folder, as libFuzzer would on its seeds, for the
// builds without libFuzzer. A target that finds a fault aborts, which fails the test.
//
//   TARGET_seeds FOLDER

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// Under AddressSanitizer, any one allocation past 256 MB ends the replay, as libFuzzer's
// -malloc_limit_mb does in the fuzz runs: the seeds include files that once made a decoder ask
// for gigabytes. Without the sanitizer nothing calls this.
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=256"; }

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1], error)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    if (error || files.empty()) {
        std::fprintf(stderr, "%s: no seeds in %s\n", argv[0], argv[1]);
        return 1;
    }
    for (const std::filesystem::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
        if (!in.eof() && in.fail()) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], file.string().c_str());
            return 1;
        }
        std::printf("%s\n", file.filename().string().c_str());
        std::fflush(stdout);  // the last name printed is the seed of a crash
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("%zu seeds\n", files.size());
    return 0;
}
