; Bank $2B: game 5's two table-driven VRAM transfers.
.segment "BANK2B"
.org $8000

; DMA parameters ($4310-$4316) of the two transfers (fixture): VRAM data port, bank $2B sources.
at $9559
b2B_9559:
  .byte $01, $18, $00, $A0, $2B, $40, $00
  .byte $01, $18, $00, $B0, $2B, $80, $00

; ---- two VRAM transfers whose source page $1928 selects ----
at $9567
b2B_9567:
  sep #$30
  .a8
  .i8
  phb
  phk
  plb
  lda #$80
  sta $2115
  lda #$C0
  sta $2116
  lda #$30
  sta $2117
  ldy #$06
@first:
  lda $9559,y
  sta $4310,y
  dey
  bpl @first
  lda $1928
  asl a
  asl a
  asl a
  ora $4313
  sta $4313
  lda #$02
  sta $420B
  lda #$80
  sta $2115
  lda #$C0
  sta $2116
  lda #$34
  sta $2117
  ldy #$06
@second:
  lda $9560,y
  sta $4310,y
  dey
  bpl @second
  lda $1928
  asl a
  asl a
  asl a
  ora $4313
  sta $4313
  lda #$02
  sta $420B
  stz $1FFE
  plb
  rtl
