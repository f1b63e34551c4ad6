; Bank $03: the game's interrupt handlers, a bare return each until the game's routines are
; reconstructed.
.segment "BANK03"
.org $8000
at $8003
  rtl
at $8006
  rtl
