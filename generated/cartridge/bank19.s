; Bank $19: character data of the message screen at $9800 (fixture pattern).
.segment "BANK19"
.org $8000
at $9800
  .repeat 2048, i
    .byte <(i * 5 + 1)
  .endrepeat
