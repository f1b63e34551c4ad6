; Bank $3C: the palettes of layout 0 ($8000) and layout 1 ($8200), 512 bytes each (fixture).
.segment "BANK3C"
.org $8000
  .repeat 1024, i
    .byte <(i * 11 + 7)
  .endrepeat
