; Bank $30: the game's interrupt handlers, a bare return each until the game's routines are
; reconstructed.
.segment "BANK30"
.org $8000
at $8003
  rtl
at $8006
  rtl
