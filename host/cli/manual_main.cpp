// vhdhost_manual: writes vhdhost's manual page or its bash completion from
// a template and the command table, for the build to install.
//
//   vhdhost_manual page|completion TEMPLATE OUT

#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "host/cli/manual_page.h"

int main(int argc, char** argv) {
  try {
    if (argc != 4) throw std::runtime_error("usage: vhdhost_manual page|completion TEMPLATE OUT");
    const std::string kind = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream template_text;
    template_text << in.rdbuf();
    if (!in) throw std::runtime_error(std::string("cannot read ") + argv[2]);
    std::string text;
    if (kind == "page") {
      text = manual_page(template_text.str(), VHDHOST_VERSION);
    } else if (kind == "completion") {
      text = bash_completion(template_text.str());
    } else {
      throw std::runtime_error("neither page nor completion: " + kind);
    }
    std::ofstream out(argv[3], std::ios::binary);
    out << text;
    out.close();
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[3]);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vhdhost_manual: %s\n", error.what());
    return 1;
  }
}
