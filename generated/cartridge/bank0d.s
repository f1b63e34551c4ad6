; Bank $0D: the game's interrupt handlers, a bare return each until the game's routines are
; reconstructed.
.segment "BANK0D"
.org $8000
at $8003
  rtl
at $8006
  rtl
