// The program's entry point: the title's own ROM checks, then the desktop host with the title's
// record.
#include "title/quirn_main.h"

int main(int argc, char **argv) { return quirn_entry_main(quirn_desktop_game(), argc, argv); }
