; Bank $15: game 3's upload of strip buffer 2, at the address the cartridge has it.

.p816
.smart -

.segment "BANK15"
.org $8000

  .a8
  .i8
at $8419
  ldx #$44
  ldy #$00
  lda f:$000628
  cmp #$01
  bne @columns
  ldx #$84
  jmp @stride
@columns:
  lda a:$00EB
  beq @stride
  iny
  ldx #$40
@stride:
  stx a:$0003
  stz a:$0004
  tya
  ora #$80
  sta $2115
  lda #$7F
  sta f:$004314
  rep #$10
  .i16
  ldx #$1801
  stx $4310
  ldx #$0002
  lands $844F
@record:
  lda f:$7F0800, x
  bmi @done
  rep #$20
  .a16
  lda f:$7F0800, x
  xba
  sta $2116
  lda f:$7F0802, x
  xba
  sta $4315
  txa
  clc
  adc #$0804
  sta $4312
  txa
  clc
  adc a:$0003
  tax
  sep #$20
  .a8
  lda #$02
  sta $420B
  jmp @record
  lands $847F
@done:
  sep #$30
  .i8
  lands $8481
  rtl
