; Bank $3B: the rest of the sound program stream (fixture: unused filler after the end record).
.segment "BANK3B"
.org $8000
  .repeat 256, i
    .byte <(i * 3)
  .endrepeat
