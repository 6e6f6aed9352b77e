// Runs a harness over input files, and over every file in the folders named,
// without libFuzzer: so that valgrind, which the sanitizers' build cannot run
// under, sees the harness's inputs too (it finds out-parameters the plug-in
// reads without having set them, which the sanitizers cannot see).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

size_t RunFile(const std::filesystem::path& path) {
  // Named first, so that a report that follows points at its input.
  std::fprintf(stderr, "input %s\n", path.string().c_str());
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  size_t inputs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path = argv[i];
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::directory_iterator(path))
        if (entry.is_regular_file()) inputs += RunFile(entry.path());
    } else {
      inputs += RunFile(path);
    }
  }
  std::fprintf(stderr, "%zu inputs replayed\n", inputs);
  // No input at all is a wrong path, not a pass.
  return inputs > 0 ? 0 : 1;
}
