// title/main.cpp: the program's entry point. The title answers its two ROM-check commands itself
// and otherwise runs the desktop host with its desktop record; the records, the ROM check and that
// dispatch are in title/quirn_main.cpp, where tests and the test host reach them too. This file is
// the executable's own and stays out of the title's library.
#include "title/quirn_main.h"

int main(int argc, char **argv) { return quirn_entry_main(quirn_desktop_game(), argc, argv); }
