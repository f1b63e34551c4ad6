// temporary until MSU-1 lands
// machine/pending_host.cpp: where MSU-1 packs would be looked for; nothing plays them yet.
void msu1_set_rom_path(const char *) {}
