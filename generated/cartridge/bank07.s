; Bank $07: the first 1,024 bytes of the sound program stream at $FC00 (fixture): one record of
; 6 bytes for SPC700 address $0300, one of 3 bytes for $0400, then the end record with the start
; address $0300.
.segment "BANK07"
.org $8000
at $FC00
  .word 6, $0300
  .byte $E8, $12, $C4, $F4, $2F, $FE
  .word 3, $0400
  .byte $AA, $BB, $CC
  .word 0, $0300
