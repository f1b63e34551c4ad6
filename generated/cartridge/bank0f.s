; Bank $0F: game 2's VRAM update lists (fixture content) and their pointer tables.
.segment "BANK0F"
.org $8000

at $E000
g2_list0:   ; a plain entry of 2 bytes and a fill entry by 32 (L = 3: 2 words)
  .byte $11, $00, $00, $01, $B1, $B2
  .byte $12, $00, $C0, $03, $C3, $3C
  .byte $80
g2_empty:
  .byte $F0
g2_list6:
  .byte $13, $00, $00, $02, $D1, $D2, $D3
  .byte $80
g2_list12:
  .byte $14, $00, $00, $00, $E1
  .byte $80
g2_list16:
  .byte $15, $00, $40, $00, $E2, $2E
  .byte $80
g2_list19:
  .byte $16, $00, $80, $01, $E3, $E4
  .byte $80
g2_list31:
  .byte $17, $00, $00, $00, $F1
  .byte $80
g2_list32:
  .byte $18, $00, $40, $00, $F2, $2F
  .byte $80
g2_list33:
  .byte $19, $00, $80, $01, $F3, $F4
  .byte $80

.define G2_LISTS g2_list0, g2_empty, g2_list0, g2_list0, g2_list0, g2_list0, g2_list6, g2_list0, g2_list0, g2_list0, g2_list0, g2_list0, g2_list12, g2_list0, g2_list0, g2_list0, g2_list16, g2_list0, g2_list0, g2_list19, g2_list0, g2_list0, g2_list0, g2_list0, g2_list0, g2_list0, g2_list0, g2_list0, g2_list0, g2_list0, g2_list0, g2_list31, g2_list32, g2_list33
at $F391
  .lobytes G2_LISTS
at $F3B3
  .hibytes G2_LISTS
.undefine G2_LISTS
