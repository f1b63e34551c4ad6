; Bank $21: fixture tables of game 4 (the cartridge's own data is the user's; these values only
; give the routines something to read).
.segment "BANK21"
.org $8000

; ---- Game 4: banks $29, $23 and the interrupt handlers ----

; For each stop of wheel 0 the pair of stops that wheels 1 and 2 must show, and the award count.
at $99BB
  .byte 1, 2,  1, 2,  2, 3,  3, 1
  .byte 1, 2, 3, 5

; Source addresses of the tile animation uploads of $20:F651, four per upload by its frame counter.
at $CA2C
  .word $8000, $8080, $8100, $8180, $8200, $8280, $8300, $8380
  .word $8400, $8500, $8600, $8700, $8800, $8900, $8A00, $8B00

; V-blank mode ($0100) and IRQ mode ($0101) for the mode requests 0-7.
at $CEC3
  .byte $00, $80, $40, $A0, $20, $95, $C0, $55
  .byte $80, $40, $60, $A0, $55, $75, $95, $20
; IRQ lines of the splits of modes $60 (X = 0-2) and $95 (X = 0, 2, 4, 6).
at $CEE4
  .byte $40, $60, $80, $A0
  .byte $30, $50, $70, $90, $B0, $C0, $D0, $E0

; The powers of ten 1 to 100000 as three-byte binary numbers (high, middle, low byte tables) and
; the largest value 999999 behind them.
at $F000
  .byte $00, $00, $00, $00, $00, $01
  .byte $00, $00, $00, $03, $27, $86
  .byte $01, $0A, $64, $E8, $10, $A0
  .byte $0F, $42, $3F
; The status bar's upload entry: VRAM word address $5C20, 58 bytes of tile/attribute pairs, then
; the end marker that the next entry overwrites.
at $F02A
  .byte $5C, $20, $00, 57
  .repeat 29, i
    .byte $80 + i, $20
  .endrepeat
  .byte $FF
