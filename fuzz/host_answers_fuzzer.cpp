// The plug-in against a host whose every answer comes from the input: the
// first byte picks one of the harness's documents, the rest is the script of
// answers (see scripted_host.h, which also checks the plug-in as it goes).
// The loader's code is linked in, as in the import harness.
#include <cstddef>
#include <cstdint>

#include "fuzz/scripted_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string>& documents = kavri_fuzz::HarnessDocuments();
  if (size == 0) {
    kavri_fuzz::RunScriptedImport(documents[0], data, 0);
    return 0;
  }
  kavri_fuzz::RunScriptedImport(documents[data[0] % documents.size()], data + 1, size - 1);
  return 0;
}
