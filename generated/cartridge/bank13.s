; Bank $13: game 3's queued VRAM uploads, its two copies of the VRAM DMA routine, the animated-tile
; uploads and the animation step, at the addresses the cartridge has them, with fixture tables in
; place of the cartridge's data.

.p816
.smart -

.segment "BANK13"
.org $8000

; Queued uploads (fixture): source address per entry, source bank per entry (read as a word, so
; each entry's next byte lands in $0010), VRAM word address per entry. Sources point into this
; bank's own code, so every upload has varied bytes.
at $89C0
  .repeat 16, n
    .word $8000 + $0200 * (n & 7) + $40 * n
  .endrepeat
  lands $89E0
  .byte $13, $11, $13, $15, $11, $13, $15, $13, $11, $15, $13, $11, $13, $15, $11, $13
  lands $89F0
  .repeat 16, n
    .word $0400 * n + $0100
  .endrepeat

  .a8
  .i8
  lands $8A10
  rep #$20
  .a16
  lda $0759
  and #$00FF
  beq @noQueue
  dec $0759
  dec a
  tax
  lda f:$1389E0, x
  sta $0F
  txa
  asl a
  tax
  lda f:$1389C0, x
  sta $0D
  lda #$0200
  sta $0B
  lda f:$1389F0, x
  lands $8A37
  jsr $8AC4
@noQueue:
  lda $0722
  and #$00FF
  beq @noRequest
  cmp #$0002
  bne @bank1A
  lda #$D000
  ldx #$16
  bra @store
@bank1A:
  lda #$E000
  ldx #$1A
@store:
  sta $0D
  stx $0F
  lda #$0800
  sta $0B
  lda #$7000
  lands $8A5F
  jsr $8AE7
@noRequest:
  sep #$20
  .a8
  stz $0722
  lands $8A67
  rtl

; The VRAM DMA routine, twice (entered with A in 16 bits, 8-bit index registers).
.macro vram_dma
  .a16
  .i8
  ldx #$80
  stx $2115
  sta $2116
  lda #$1801
  sta $4300
  lda $0D
  sta $4302
  ldx $0F
  stx $4304
  lda $0B
  sta $4305
  ldx #$01
  stx $420B
  rts
.endmacro
at $8AC4
  vram_dma
  lands $8AE7
  vram_dma
  lands $8B0A

; Sprite-tile sources in bank $16 for the rows at VRAM $6000 and $6100 (fixture).
  .repeat 8, n
    .word $8000 + $0100 * n
  .endrepeat
  lands $8B1A
  .repeat 8, n
    .word $8800 + $0100 * n
  .endrepeat

; ---- animated tiles, with D = $4300 ----
  .a8
  .i8
  lands $8B2A
  phd
  rep #$20
  .a16
  lda #$4300
  tcd
  ldx $FE
  cpx #$80
  beq tiles_done
  ldx $0217
  bne tiles_sprites
  ldx $025E
  beq tiles_done
  jmp tiles_block
  lands $8B44
tiles_done:
  sep #$20
  .a8
  pld
  lands $8B47
  rtl
  .a16
tiles_sprites:
  ldx #$80
  stx $2115
  lda #$1801
  sta $00
  ldx $0722
  bne tiles_animated
  sta $10
  sta $20
  ldx #$2F
  stx $04
  stx $14
  ldx #$16
  stx $24
  lda #$0040
  sta $05
  sta $15
  lda #$00C0
  sta $25
  lda #$6000
  sta $2116
  lda a:$0010
  and #$0038
  lsr a
  lsr a
  tax
  lda $02ED
  sta $02
  lda $02F1
  sta $12
  lda f:$138B0A, x
  sta $22
  ldy #$07
  sty $420B
  lda #$0040
  sta $05
  sta $15
  lda #$00C0
  sta $25
  lda #$6100
  sta $2116
  lda $02EF
  sta $02
  lda $02F3
  sta $12
  lda f:$138B1A, x
  sta $22
  sty $420B
tiles_animated:
  lda #$0200
  sta $05
  lda $0765
  sta $2116
  lda $021B
  sta $02
  ldx $0788
  stx $04
  ldy #$01
  sty $420B
  lda #$0040
  sta $05
  lda #$22E0
  sta $2116
  lda $0252
  sta $02
  stx $04
  sty $420B
  sep #$20
  .a8
  pld
  lands $8BEC
  rtl

; Animation tables (fixture): base addresses, phase offsets, VRAM word addresses, source banks.
  lands $8BED
  .repeat 8, n
    .word $8000 + $0400 * n
  .endrepeat
  lands $8BFD
  .word $0000, $0200, $0400
  lands $8C03
  .word $1000, $1100, $1200
  lands $8C09
  .byte $13, $15

; ---- animation step ----
  lands $8C0B
  lda $025E
  beq @advance
  jmp anim_fixed
@advance:
  lda $0767
  inc a
  cmp #$03
  bcc @phase
  lda #$00
@phase:
  sta $0767
  lda $0219
  inc a
  cmp #$08
  bcc @sub
  inc $021A
  lda #$00
@sub:
  sta $0219
  lda $021A
  and #$07
  asl a
  tax
  rep #$20
  .a16
  lda f:$138BED, x
  sta $021B
  lda $0767
  and #$00FF
  asl a
  tax
  lda $021B
  clc
  adc f:$138BFD, x
  sta $021B
  lda f:$138C03, x
  sta $0765
  sep #$20
  .a8
  lda $0787
  tax
  lda f:$138C09, x
  sta $0788
  lda $10
  and #$07
  asl a
  tax
  rep #$20
  .a16
  lda f:$138BED, x
  clc
  adc #$05C0
  sta $0252
  sep #$20
  .a8
  lands $8C7C
  rtl

; The 2 KB upload of the animated tiles ($8B2A with [$0217] = 0), with D = $4300.
  .a16
  .i8
tiles_block:
  ldx #$80
  stx $2115
  lda #$1801
  sta $00
  lda #$0800
  sta $05
  lda #$2000
  sta $2116
  lda $021B
  sta $02
  ldx #$1A
  stx $04
  ldy #$01
  sty $420B
  sep #$20
  .a8
  pld
  lands $8CA3
  rtl

; Fixed animated-tile sources (fixture), by [$0015].
  lands $8CA4
  .repeat 14, n
    .word $9000 + $0080 * n
  .endrepeat
  lands $8CC0
  .repeat 8, n
    .word $A000 + $0080 * n
  .endrepeat
  .byte $00

  .a8
  .i8
anim_fixed:
  lda $15
  asl a
  tax
  rep #$20
  .a16
  lda $025E
  and #$0003
  cmp #$0002
  beq @second
  lda f:$138CA4, x
  bra @store
@second:
  lda f:$138CC0, x
@store:
  sta $021B
  sep #$20
  .a8
  lands $8CF1
  rtl
