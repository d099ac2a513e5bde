// Vantrel reads no command-line arguments and no settings of its own.
#include "main/app.hpp"

int main() {
  return vantrel::app::entry();
}
