; Bank $2A: the routines of game 4 that its wheel sequence calls, a bare return each until they
; are reconstructed.
.segment "BANK2A"
.org $8000
at $8000
  rtl
at $810D
  rtl
