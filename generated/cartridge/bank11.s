; Bank $11: game 3's interrupt handlers and the V-blank routines its NMI handler calls, at the
; addresses the cartridge has them. The bytes between the routines are not the game's code here
; (STP). Operand sizes are forced (a: absolute, f: long) wherever the cartridge's encoding is not
; the one ca65 would pick.

.p816
.smart -

.segment "BANK11"
.org $8000
at $8003
  jmp nmi_body
at $8006
  jmp irq_body

; ---- NMI handler, display-only mode, list mode and the lag frame (the body starts at $921E) ----
  .a8
  .i8
at $91F0
display_only:
  lda $FE
  sta $2100
  lda $FF
  and #$80
  ora #$01
  sta $4200
  dec $0154
  jmp ppu_block
  lands $9204
list_mode:
  jsr $9523
  stz $0206
  stz $0207
  stz $04C6
  stz $04C7
  jmp reset_buffers
  lands $9216
lag_frame:
  lda $FE
  sta $2100
  jmp ppu_block
  lands $921E
nmi_body:
  phb
  phk
  plb
  lda $4210
  lda #$80
  sta $2100
  stz $420C
  lands $922C
  jsl $138B2A
  lda $0154
  bne lag_frame
  lands $9235
  jsr $937D
  jsl $138A10
  bit $0100
  bpl list_mode
  bvc display_only
  ; full mode
  lda a:$00EB
  beq @nocopy
  lda $051E
  beq @nocopy
  stz $051E
  lda a:$00D2
  sta a:$0000
  lda a:$00D1
  sta $01
  stz $02
@nocopy:
  lands $925D
  jsr $9523
  jsr $94B6
  jsl $158419
  lda $0201
  ora #$B0
  ldx $EB
  bne @keep
  and #$FE
  ora $0207
@keep:
  and #$80
  sta a:$00FF
  inc a:$0010
  inc $0254
  lda $0254
  cmp #$06
  bcc reset_buffers
  stz $0254
reset_buffers:
  lda #$00
  sta f:$7F0000
  sta f:$7F0001
  sta f:$7F0800
  sta f:$7F0801
  lda #$FF
  sta f:$7F0002
  sta f:$7F0802
  lda a:$0011
  bne @keeplist
  stz $0300
  stz $0301
  lda #$FF
  sta $0302
@keeplist:
  stz a:$0011
  dec $0154
ppu_block:
  phd
  pea $2100
  pld
  lda $0200
  sta $0D
  lda $0201
  sta $0D
  lda $0206
  clc
  adc $04C6
  sta $0E
  lda $0207
  sta $0E
  lda $0202
  sta $0F
  lda $0203
  sta $0F
  lda $0208
  sta $10
  lda $0209
  sta $10
  lda $0204
  sta $11
  lda $0205
  sta $11
  lda $020A
  sta $12
  lda $020B
  sta $12
  rep #$10
  .i16
  ldx $0235
  stx $23
  lda $0237
  sta $25
  ldx $0238
  stx $30
  ldx $023B
  stx $2E
  lda $023D
  sta $32
  lda $023E
  sta $32
  lda $023F
  sta $32
  ldx $0243
  stx $2C
  lda $024C
  sta $07
  lda $0775
  sta $05
  sep #$10
  .i8
  ldy $024B
  beq @nosplit
  cpy #$BE
  beq @arm
  lda $04BF
  xba
  lda $0200
  rep #$20
  .a16
  lsr a
  lsr a
  sep #$20
  .a8
  sta $0F
  xba
  sta $0F
@arm:
  lda $4211
  sty $4209
  stz $420A
  stz $4207
  stz $4208
  lda #$A1
  sta $4200
@nosplit:
  pld
  lda a:$00FE
  sta $2100
  lda $023A
  sta $420C
  lands $9373
  jsl $138C0B
  jsr $9640
  plb
  lands $937B
  rtl

; ---- OAM upload with the high table, the VRAM block and the palette ----
at $937D

  jsr $93F8
  phd
  lda #$80
  sta $2115
  rep #$20
  .a16
  lda #$4300
  tcd
  stz $2102
  lda #$0400
  sta $00
  lda #$0800
  sta $02
  stz $04
  lda #$0220
  sta $05
  ldx #$01
  stx $420B
  ldy $0D0B
  beq @noHdma
  lda #$0D0C
  sta $72
@noHdma:
  lda f:$7FF800
  beq @noBlock
  sta $2116
  lda #$1801
  sta $00
  lda #$F600
  sta $02
  ldy #$7F
  sty $04
  lda f:$7FF802
  sta $05
  stx $420B
@noBlock:
  sep #$20
  .a8
  lda $02A9
  beq @noPalette
  stz $2121
  rep #$20
  .a16
  lda #$2200
  sta $00
  lda #$0B00
  sta $02
  ldy #$00
  sty $04
  lda #$0200
  sta $05
  stx $420B
  sep #$20
  .a8
@noPalette:
  stz $02A9
  pld
  lands $93F7
  rts

; ---- OAM high table from the per-sprite bytes, with D = $0A00 ----
  lands $93F8
  phd
  lda #$0A
  xba
  lda #$00
  tcd
  ldy #$1C
  lands $9401
@pass:
  tya
  asl a
  asl a
  tax
  .repeat 4, k
    lda $23 + 4 * k, x
    asl a
    asl a
    ora $22 + 4 * k, x
    asl a
    asl a
    ora $21 + 4 * k, x
    asl a
    asl a
    ora $20 + 4 * k, x
    sta $0A00 + k, y
  .endrepeat
  dey
  dey
  dey
  dey
  bpl @pass
  pld
  lands $9450
  rts

; ---- strip buffer 1 ($7F:0000) on channel 1 ----

  .i8
at $94B6
  ldx #$44
  ldy #$80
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
  lda $024B
  beq @stride
  ldx #$2C
@stride:
  stx a:$0003
  stz a:$0004
  sty $2115
  lda #$7F
  sta f:$004314
  rep #$10
  .i16
  ldx #$1801
  stx $4310
  ldx #$0002
  lands $94F0
strip1_loop:
  lda f:$7F0000, x
  bmi strip_done
  rep #$20
  .a16
  lda f:$7F0000, x
  xba
  sta $2116
  lda f:$7F0002, x
  xba
  sta $4315
  txa
  clc
  adc #$0004
  sta $4312
  txa
  clc
  adc a:$0003
  tax
  sep #$20
  .a8
  lda #$02
  sta $420B
  jmp strip1_loop
  lands $9520
strip_done:
  sep #$30
  .i8
  lands $9522
  rts

; ---- VRAM update list through the pointer at $00F0 ----
  lands $9523
  lda $F2
  sta $4314
  rep #$10
  .i16
  ldy #$0000
  lda [$F0], y
  bmi strip_done
  stz $06
  lands $9533
list_entry:
  sta $04
  iny
  lda [$F0], y
  sta $03
  iny
  lda [$F0], y
  asl a
  lda #$00
  rol a
  sta $07
  lda [$F0], y
  and #$40
  sta $05
  lsr a
  lsr a
  lsr a
  ora #$01
  sta $4310
  lda #$18
  sta $4311
  rep #$20
  .a16
  lda $03
  sta $2116
  lda [$F0], y
  xba
  and #$3FFF
  inc a
  tax
  stx $4315
  iny
  iny
  tya
  clc
  adc $F0
  sta $4312
  lda a:$0005
  beq @send
  ; fill entry: the first data byte into the low bytes, then the second into the high bytes
  txa
  inc a
  lsr a
  tax
  stx $4315
  sep #$20
  .a8
  lda #$08
  sta $4310
  lda $07
  sta $2115
  lda #$02
  sta $420B
  lda #$19
  sta $4311
  rep #$20
  .a16
  clc
  tya
  adc $F0
  inc a
  sta $4312
  lda $03
  sta $2116
  stx $4315
  ldx #$0002
@send:
  stx $03
  tya
  clc
  adc a:$0003
  tay
  sep #$20
  .a8
  lda $07
  ora #$80
  sta $2115
  lda #$02
  sta $420B
  lda [$F0], y
  bmi @end
  jmp list_entry
@end:
  sep #$30
  .i8
  lands $95C7
  rts

; ---- IRQ handler: the scroll split ----
  lands $95C8
irq_body:
  phb
  phk
  plb
  lda $4211
  bpl irq_done
  lda $024B
  beq irq_done
  cmp #$BE
  beq split_bg1
  jmp split_bg2
  lands $95DC
split_bg1:
  bit $4212
  bvc split_bg1
  lda $F3
  sta $210D
  lda $024F
  sta $210D
  stz $210E
  stz $210E
split_end:
  lda $024B
  cmp #$FF
  bne irq_done
  stz $024B
  lda #$81
  sta $4200
irq_done:
  plb
  lands $9602
  rtl
split_bg2:
  bit $4212
  bvc split_bg2
  lda $0202
  sta $210F
  lda $0203
  sta $210F
  stz $2110
  stz $2110
  bra split_end

; ---- APU port exchange ----
at $9640
  ; port 0
  lda $1DE0
  bne @send0
  lda $2140
  cmp $1DE4
  beq @zero0
  inc $1DEA
  lda $1DEA
  cmp #$03
  bcc @port1
@zero0:
  lda #$00
@send0:
  sta $2140
  sta $1DE4
  stz $1DEA
@port1:
  lda $1DE1
  bne @send1
  lda $2141
  and #$0F
  cmp $1DE5
  beq @zero1
  inc $1DEB
  lda $1DEB
  cmp #$03
  bcc @port2
@zero1:
  lda #$00
@send1:
  sta $2141
  and #$0F
  sta $1DE5
  stz $1DEB
@port2:
  lda $1DE2
  beq @echo2
  ldx #$04
  stx $1DEC
  sta $2142
  cmp #$F0
  bcs @port3
  sta $1DE6
  bra @port3
@echo2:
  lda $2142
  cmp $1DE6
  bne @port3
  dec $1DEC
  bne @port3
  inc $1DEC
  stz $2142
@port3:
  lda $1DE3
  beq @echo3
  sta $1DE7
  cmp #$01
  beq toggled
  cmp #$05
  beq toggled
  cmp #$06
  beq toggled
  cmp #$4A
  beq toggled
  sta $2143
  bra apu_done
at $96D2
@echo3:
  lda $2143
  and #$7F
  cmp $1DE7
  beq port3_clear
  inc $1DED
  lda $1DED
  cmp #$03
  bcs port3_clear
  lands $96E6
apu_done:
  stz $1DE0
  stz $1DE1
  stz $1DE2
  stz $1DE3
  lands $96F2
  rts
apu_done_counter:
  stz $1DED
  stz $1DE0
  stz $1DE1
  stz $1DE2
  stz $1DE3
  lands $9702
  rts
; Port 3's two longer paths lie after the routine's last return.
toggled:
  ora $1DEF
  sta $2143
  lda $1DEF
  eor #$80
  sta $1DEF
  bra apu_done_counter
port3_clear:
  stz $2143
  stz $1DE7
  bra apu_done_counter
