; Bank $0C: the 4,096 bytes at $C000 that the split layout copies to $7F:1000 (fixture pattern).
.segment "BANK0C"
.org $8000
at $C000
  .repeat 4096, i
    .byte <((i * 13) ^ (i >> 8))
  .endrepeat
