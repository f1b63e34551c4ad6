// The program's entry point. The title's own entry (ROM checks, desktop record) is not here yet.
#include <cstdio>

int main(int, char **) {
  std::fprintf(stderr, "kestrix: the program's entry point is not built yet\n");
  return 1;
}
