// quorvane-page-tables FILE: writes the tables the editor page is built
// from (parameter rows, effect knobs) as JSON. The page build runs it before
// Vite, which reads FILE through QRVN_PAGE_TABLES.
#include <cstdio>
#include <fstream>

#include "plugin/page/page_tables.h"

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') {
    std::fprintf(stderr, "usage: quorvane-page-tables FILE\n");
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << qrvn::BuildPageTables().dump(2) << '\n';
  out.close();
  if (!out) {
    std::fprintf(stderr, "quorvane-page-tables: cannot write %s\n", argv[1]);
    return 2;
  }
  return 0;
}
