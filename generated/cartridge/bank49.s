; Bank $49: the source of the 4,096-byte upload to VRAM $6C00 (fixture pattern).
.segment "BANK49"
.org $8000
  .repeat 4096, i
    .byte <(i ^ $5A)
  .endrepeat
