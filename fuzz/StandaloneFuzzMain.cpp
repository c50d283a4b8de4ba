// Driver for fuzz targets where libFuzzer is not available: feeds every seed
// file once, then random mutations of the seeds (bytes flipped, inserted,
// removed, truncated) until the time given by --seconds=N runs out.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void mutate(Bytes &input, std::mt19937_64 &rng)
{
    const int steps = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < steps; ++i) {
        const size_t at = input.empty() ? 0 : rng() % input.size();
        switch (rng() % 4) {
        case 0: if (!input.empty()) input[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
        case 1: input.insert(input.begin() + at, static_cast<uint8_t>(rng())); break;
        case 2: if (!input.empty()) input.erase(input.begin() + at); break;
        default: if (!input.empty()) input.resize(at); break;
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    int seconds = 10;
    std::vector<Bytes> seeds;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--seconds=", 0) == 0) {
            seconds = std::atoi(arg.c_str() + 10);
        } else if (std::filesystem::is_directory(arg)) {
            for (const auto &entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file())
                    seeds.push_back(readFile(entry.path()));
        } else if (std::filesystem::is_regular_file(arg)) {
            seeds.push_back(readFile(arg));
        }
    }
    if (seeds.empty())
        seeds.emplace_back();
    for (const Bytes &seed : seeds)
        LLVMFuzzerTestOneInput(seed.data(), seed.size());

    std::mt19937_64 rng(std::random_device{}());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    unsigned long runs = 0;
    while (std::chrono::steady_clock::now() < end) {
        Bytes input = seeds[rng() % seeds.size()];
        mutate(input, rng);
        LLVMFuzzerTestOneInput(input.data(), input.size());
        ++runs;
    }
    std::cout << "fuzz: " << runs << " inputs, no crash\n";
    return 0;
}
