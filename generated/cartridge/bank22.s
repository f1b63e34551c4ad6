; Bank $22: the routines of game 4 that its NMI handler calls, a bare return each until they are
; reconstructed.
.segment "BANK22"
.org $8000
at $E103
  rtl
at $E677
  rtl
