// Writes keys "<prefix><i>" into the settings file of a folder, for the cross-process tests.
// usage: config_writer DIR PREFIX COUNT   (COUNT 0: write until killed, cycling over 50 keys
// with values of changing length)
#include "backend/config/config_manager.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: config_writer DIR PREFIX COUNT\n");
    return 2;
  }
  vantrel::config::ConfigManager manager({.dir = argv[1], .now = {}, .log = {}});
  std::string prefix = argv[2];
  long count = std::strtol(argv[3], nullptr, 10);
  for (long i = 0; count == 0 || i < count; ++i) {
    std::string key = prefix + std::to_string(count == 0 ? i % 50 : i);
    std::string value =
        count == 0 ? std::string(static_cast<std::size_t>(i % 7) * 300, 'x') : std::to_string(i);
    if (!manager.WriteConfig(key, value, i % 2 == 0 ? 0 : 1440))
      return 1;
  }
  return 0;
}
