// tests/support/backdrop_cart.h: a tiny LoROM cartridge whose program turns the screen on at full
// brightness, sets the backdrop colour and then loops, so that every frame shows that colour.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// colour is BGR15 as the console stores it in CGRAM entry 0.
std::vector<uint8_t> backdrop_cart(uint16_t colour);

// Lower-case hex of the image's SHA-256 and CRC-32, for a test's desktop record.
std::string backdrop_cart_sha256(const std::vector<uint8_t> &image);
std::string backdrop_cart_crc32(const std::vector<uint8_t> &image);
