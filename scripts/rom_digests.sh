#!/usr/bin/env bash
# Prints the digests by which a build recognises its cartridge dump: the SHA-256 and the CRC-32 of
# the headerless image (a file whose size is 512 more than a multiple of 1024 carries a copier
# header, which is left out), as lines that ./run.sh takes from the environment:
#   KESTRIX_ROM_SHA256=<64 hex digits>
#   KESTRIX_ROM_CRC32=<8 hex digits>
set -euo pipefail
rom="${1:-}"
if [ -z "$rom" ] || [ ! -f "$rom" ]; then
  echo "[digests] not a file: '${rom}'" >&2
  exit 2
fi
size="$(stat -c %s -- "$rom")"
skip=0
if [ $((size % 1024)) -eq 512 ]; then skip=512; fi
image() { tail -c +$((skip + 1)) -- "$rom"; }
sha="$(image | sha256sum | cut -d' ' -f1)"
# gzip's trailer holds the CRC-32 of what it compressed, little-endian, in its first four bytes.
crc="$(image | gzip -c | tail -c8 | od -An -tx1 -N4 | tr -d ' \n')"
crc="${crc:6:2}${crc:4:2}${crc:2:2}${crc:0:2}"
echo "KESTRIX_ROM_SHA256=$sha"
echo "KESTRIX_ROM_CRC32=$crc"
