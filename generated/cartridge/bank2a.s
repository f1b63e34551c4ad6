; Bank $2A: game 4's tile animation, drawn straight into VRAM through the data port, at the
; addresses the cartridge has it, built to every block start, call site and return its
; documentation gives. The tables are fixture data in place of the cartridge's.
.segment "BANK2A"
.org $8000
.a8
.i8

; $2A:8000: one animation step while the phase index $100B is 4 or more, through the stage table.
at $8000
b2A_8000:
  lda a:$100B
  cmp #$04
  bcc @done
  phb                        ; $8007
  phk
  plb
  phx
  inc a:$034A
  lda a:$034B
  asl a
  tax
  jsr ($8019,x)              ; $8013
  plx                        ; $8016
  plb
@done:                       ; $8018
  rtl
  .word $801D, $8083         ; $8019: the stage table

; $2A:801D, stage 0: every eighth step a 2x2 block set from the tile words of the row $034A and
; the wheel stop $1006 select; at step 24 the blank blocks, then stage 1.
at $801D
b2A_801D:
  lda #$07
  and a:$034A
  bne @check
  rep #$20                   ; $8024
  .a16
  lda a:$034A
  and #$0018
  asl a
  sta z:$00
  lda a:$1006
  and #$000F
  asl a
  ora z:$00
  tax
  lda a:$80C5,x
  sta z:$00
  inc a
  sta z:$04
  lda a:$80CD,x
  sta z:$02
  inc a
  sta z:$06
  jsr a:$817E                ; $8049
  sep #$20                   ; $804C
  .a8
@check:                      ; $804E
  lda a:$034A
  cmp #$18
  bne @done
  rep #$20                   ; $8055
  .a16
  lda a:$1006
  asl a
  and #$001E
  tax
  lda a:$82B2,x
  sta z:$0A
  lda #$00FC
  sta z:$00
  sta z:$02
  lda #$00FC
  sta z:$04
  sta z:$06
  lda a:$8105,x
  sta z:$08
  jsr a:$8287                ; $8077
  sep #$20                   ; $807A
  .a8
  stz a:$034A
  inc a:$034B
@done:                       ; $8082
  rts

; $2A:8083, stage 1: every eighth step one set of 2x2 blocks, its rows chosen by $034A.
at $8083
b2A_8083:
  lda a:$034A
  and #$07
  bne @done
  lda a:$034A                ; $808A
  asl a
  and #$30
  sta z:$00
  lda a:$1006
  asl a
  adc z:$00
  tay
  lda a:$034A
  lsr a
  lsr a
  lsr a
  lsr a
  and #$06
  tax
  rep #$20
  .a16
  lda a:$82B2,x
  sta z:$0A
  lda a:$80C5,y
  sta z:$00
  inc a
  sta z:$04
  lda a:$80CD,y
  sta z:$02
  inc a
  sta z:$06
  lda a:$8105,x
  sta z:$08
  jsr a:$8287                ; $80BF
  sep #$20                   ; $80C2
  .a8
@done:                       ; $80C4
  rts

; Fixture tile words ($80C5, $80CD + index) and block counts ($8105).
at $80C5
b2A_80C5:
  .repeat 32, k
    .word $0100 + 2 * k
  .endrepeat
at $8105
b2A_8105:
  .word 1, 2, 3, 2

; $2A:810D: erases the animation and restores 24 fixed tilemap words.
at $810D
b2A_810D:
  phb
  phk
  plb
  phx
  phy
  rep #$20
  .a16
  ldx #$80
  stx a:$2115                ; VMAIN
  lda #$00FC
  sta z:$00
  sta z:$02
  lda #$00FC
  sta z:$04
  sta z:$06
  jsr a:$817E                ; $8127
  lda a:$1006                ; $812A
  asl a
  and #$001E
  tax
  lda a:$8156,x
  sta z:$00
  ldy #$00
@word:                       ; $8139
  lda a:$82BA,y
  sta a:$2116
  lda z:$00
  sta a:$2118
  iny
  iny
  cpy #$30
  bne @word
  sep #$20                   ; $814A
  .a8
  ply
  plx
  plb
  stz a:$034A
  stz a:$034B
  rtl                        ; $8155

; Fixture tables: fill words ($8156), the block lists and counts of $817E ($815E/$8160, $816E,
; $8176).
at $8156
b2A_8156:
  .word $2000, $2001, $2002, $2003
at $815E
b2A_815E:
  .word $8300, $8310, $8308, $8318, $8300, $8318, $8308, $8310
at $816E
b2A_816E:
  .word 1, 2, 3, 1
at $8176
b2A_8176:
  .word 2, 1, 1, 3

; $2A:817E, entered with a 16-bit accumulator: two sets of blocks with the caller's tile words.
.a16
at $817E
b2A_817E:
  lda a:$1006
  asl a
  and #$001E
  tay
  asl a
  tax
  lda a:$815E,x
  sta z:$0A
  lda a:$816E,y
  sta z:$08
  phy
  jsr a:$8287                ; $8193
  ply                        ; $8196
  lda a:$8160,x
  sta z:$0A
  lda a:$8176,y
  sta z:$08
  jsr a:$8287                ; $81A1
  rts                        ; $81A4

; $2A:8287, entered with a 16-bit accumulator: dp $08 blocks of 2x2 tile words through the data
; port, their top-left VRAM word addresses listed at (dp $0A).
at $8287
b2A_8287:
  ldy #$00
@block:                      ; $8289
  lda ($0A),y
  sta a:$2116
  lda z:$00
  sta a:$2118
  lda z:$02
  sta a:$2118
  lda ($0A),y
  clc
  adc #$0020
  sta a:$2116
  lda z:$04
  sta a:$2118
  lda z:$06
  sta a:$2118
  iny
  iny
  dec z:$08
  bne @block
  rts                        ; $82B1
.a8

; Fixture tables: the block lists of the stages ($82B2), the 24 restored tilemap addresses
; ($82BA), and the block lists themselves ($8300-).
at $82B2
b2A_82B2:
  .word $8300, $8308, $8310, $8318
at $82BA
b2A_82BA:
  .repeat 24, k
    .word $0400 + 32 * k + (k & 3)
  .endrepeat
at $8300
b2A_8300:
  .word $0842, $0846, $084A, $084E
  .word $0902, $0906, $090A, $090E
  .word $0A42, $0A46, $0A4A, $0A4E
  .word $0B02, $0B06, $0B0A, $0B0E
