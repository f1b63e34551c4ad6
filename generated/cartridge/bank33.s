; Bank $33: game 5's second player's tile upload.
.segment "BANK33"
.org $8000

; ---- the second player's tiles: the block and the first two chunks of each row from bank $02 ----
; Entered with a 16-bit accumulator (the block's source word), X = 4 and channel 2 set up by the
; caller for VRAM $67F0.
at $E05E
b33_E05E:
  .a16
  .i8
  clc
  adc #$8000
  sta $4322
  ldy #$02
  sty $4324
  stx $420B
  lda #$6000
  sta $2116
  ldy #$00
  clc
@rom1:                ; Y = 0, 2; the compare leaves the carry clear for the next sum
  lda $0D85,y
  adc #$8000
  sta $4322
  lda #$0040
  sta $4325
  stx $420B
  iny
  iny
  cpy #$04
  bne @rom1
  ldy #$7E
  sty $4324
  ldy #$04
@ram1:
  lda $0D85,y
  sta $4322
  lda #$0040
  sta $4325
  stx $420B
  iny
  iny
  cpy $0D84
  bcc @ram1
  lda #$6100
  sta $2116
  ldy #$02
  sty $4324
  ldy #$00
  clc
@rom2:
  lda $0D8F,y
  adc #$8000
  sta $4322
  lda #$0040
  sta $4325
  stx $420B
  iny
  iny
  cpy #$04
  bne @rom2
  ldy #$7E
  sty $4324
  ldy #$04
@ram2:
  lda $0D8F,y
  sta $4322
  lda #$0040
  sta $4325
  stx $420B
  iny
  iny
  cpy $0D84
  bcc @ram2
  sep #$20
  rtl
