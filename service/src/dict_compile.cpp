// Build step: CC-CEDICT -> the compact sorted form the service loads at start-up.

#include "dictionary.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vantrel-dict-compile CEDICT_FILE OUTPUT\n");
    return 2;
  }
  // load accepts either raw CC-CEDICT text or the compact form.
  auto dict = vantrel::service::Dictionary::load(argv[1]);
  if (!dict) {
    std::fprintf(stderr, "vantrel-dict-compile: %s\n", dict.error().text().c_str());
    return 1;
  }
  // The output is first written to a .tmp file and then renamed, so a failed write leaves an
  // existing output file untouched. A usage error exits with 2 and other failures exit with 1.
  const std::string out = argv[2], tmp = out + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << dict->compact();
    if (!f.flush()) {
      std::fprintf(stderr, "vantrel-dict-compile: cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  std::filesystem::rename(tmp, out);
  return 0;
}
