; Bank $0D: game 2's interrupt work, the engine of bank $03 at other addresses: the NMI handler
; (with the $0753 list remaps and the lists in bank $0F), the IRQ handler, the upload routine with
; transfer A, and the VRAM update-list interpreter (A1B1 set by the NMI handler).
.p816
.smart -
.a8
.i8

; The list pointer tables of game 2 (bank $0F): low bytes of lists 0-33, then high bytes.
G2_LIST_LOW = $0FF391
G2_LIST_HIGH = $0FF3B3

.segment "BANK0D"
.org $8000

at $8003
  jmp a:g2_nmi
at $8006
  jmp a:g2_irq

; Buffer offsets: the first word for every list but 6, the second for list 6.
at $8189
  .word $0060, $01A0

; ---- NMI handler ----
at $818D
g2_nmi:
  phb
  phk
  plb
  lda a:$4210
  lda a:$1201
  bne @inidisp
  lda #$80
@inidisp:
  sta a:$2100
  stz a:$420C
  lda a:$0154
  beq @uploads
  jmp a:g2_registers
@uploads:
  inc a:$0154
  ldx a:$0773
  lda a:$0753
  beq @pointer
  cpx #12
  bne @remap16
  ldx #31                       ; $81B7
@remap16:                       ; $81B9
  cpx #16
  bne @remap19
  ldx #32                       ; $81BD
@remap19:                       ; $81BF
  cpx #19
  bne @pointer
  ldx #33                       ; $81C3
@pointer:                       ; $81C5
  lda f:G2_LIST_LOW,x
  sta z:$00
  lda f:G2_LIST_HIGH,x
  sta z:$01
  lda #$0F
  sta a:$4314
  sta z:$02
  jsr a:g2_list                 ; $81D8
  lda a:$0773
  cmp #$06
  bne @buffers
  lda f:G2_LIST_LOW             ; $81E2
  sta z:$00
  lda f:G2_LIST_HIGH
  sta z:$01
  lda #$0F
  sta a:$4314
  sta z:$02
  jsr a:g2_list                 ; $81F5
@buffers:
  phd
  lda #$43
  xba
  lda #$00
  tcd
  rep #$10
  .i16
  lda #$81
  sta a:$2115
  ldx #$1801
  stx z:$00
  lda a:$0EF9
  beq @buffer2
  lda #$7F
  sta z:$04
  ldx #$0000
  ldy #$0040
  rep #$20
  .a16
  lda f:$7F0002
@loop1:
  sta a:$2116
  txa
  clc
  adc #$0004
  sta z:$02
  sty z:$05
  txa
  clc
  adc #$0042
  tax
  lda #$0001
  sta a:$420B
  lda f:$7F0002,x
  bpl @loop1
  sep #$20
  .a8
  stz a:$0EF9
@buffer2:
  lda a:$0ED4
  beq @sent
  lda #$7F
  sta z:$04
  ldx #$0000
  ldy #$0038
  rep #$20
  .a16
  lda f:$7F2002
@loop2:
  sta a:$2116
  txa
  clc
  adc #$2004
  sta z:$02
  sty z:$05
  txa
  clc
  adc #$003A
  tax
  lda #$0001
  sta a:$420B
  lda f:$7F2002,x
  bpl @loop2
@sent:                          ; $8276: reached with a 16-bit or an 8-bit accumulator
  sep #$30
  .a8
  .i8
  stz a:$0ED4                   ; $8278
  lda #$80
  sta a:$2115
  jsr a:g2_upload               ; $8280
  lda a:$1200
  beq @reset
  bmi @request
  rep #$10
  .i16
  stz a:$2121
  ldx #$2200
  stx a:$4300
  ldx #$1000
  stx z:$02
  stz a:$4304
  ldx #$0200
  stx z:$05
  lda #$01
  sta a:$420B
  sep #$10
  .i8
  stz a:$1200
  bra @reset
@request:
  lda #$01
  sta a:$1200
@reset:
  pld
  ldy #$00
  lda a:$0773
  cmp #$06
  bne @offset
  ldy #$02
@offset:
  rep #$30
  .a16
  .i16
  ldx a:$8189,y
  lda #$0000
  sta a:$1700,x
  lda #$FFFF
  sta a:$1702,x
  lda #$0000
  sta f:$7F0000
  lda z:$5C
  and #$00FF
  beq @cleared
  lda #$0000
  sta f:$7F2000
@cleared:
  sep #$30
  .a8
  .i8
  stz a:$0773
g2_registers:                   ; $82EA
  lda a:$1203
  sta a:$420C
  phd
  lda #$21
  xba
  lda #$00
  tcd
  lda a:$1209
  sta z:$30
  lda a:$120A
  sta z:$31
  lda a:$1204
  sta z:$23
  lda a:$1205
  sta z:$24
  lda a:$1206
  sta z:$25
  lda a:$120B
  sta z:$2C
  lda a:$120C
  sta z:$2D
  lda a:$1207
  sta z:$2E
  lda a:$1208
  sta z:$2F
  lda a:$0EE0
  sta z:$32
  lda a:$0EE1
  sta z:$32
  lda a:$0EE2
  sta z:$32
  lda a:$120D
  sta z:$05
  lda a:$0E7E
  sta z:$06
  stz z:$11
  stz z:$11
  lda a:$0ED1
  beq @bg1
  lda a:$0EEE
  sta z:$0F
  lda a:$0EEF
  sta z:$0F
@bg1:
  lda a:$0E7F
  bne @irq
  lda a:$073F
  sta z:$0D
  lda a:$071A
  sta z:$0D
  lda a:$0ED1
  bne @vertical
  lda a:$0EFD
  sta z:$0F
  lda a:$0EFE
  sta z:$0F
@vertical:
  lda a:$0740
  sta z:$0E
  stz z:$0E
  lda a:$0ED2
  sta z:$10
  lda a:$0ED3
  sta z:$10
@irq:
  pld
  ldx #$81
  lda a:$0EDE
  beq @enable
  lda a:$4211
  lda a:$0EF2
  sta a:$4209
  stz a:$420A
  stz a:$4207
  stz a:$4208
  ldx #$A1
@enable:
  stx a:$4200
  plb
  rtl

; ---- IRQ handler ----
at $83A0
g2_irq:
  phb
  phk
  plb
  lda a:$4211
  bpl @done
  lda a:$0EDE
  beq @done
  lda a:$0ED1
  beq @bg3
@wait2:
  bit a:$4212
  bvc @wait2
  lda a:$0EFD
  sta a:$210F
  lda a:$0EFE
  sta a:$210F
  bra @done
@bg3:
  bit a:$4212
  bvc @bg3
  lda a:$0EEE
  sta a:$2111
  lda a:$0EEF
  sta a:$2111
@done:
  plb
  rtl

; ---- upload routine: OAM, transfer A, transfer B (D = $4300) ----
at $96DD
g2_upload:
  stz z:$00
  rep #$20
  .a16
  stz a:$2102
  lda #$0004
  sta z:$01
  lda #$0008
  sta z:$03
  lda #$0220
  sta z:$05
  ldx #$01
  stx a:$420B
  sep #$20
  .a8
  lda #$80
  sta a:$2103
  stz a:$2102
  lda a:$0B76
  bne @partB
  jsr a:g2_transfer_a
  lda a:$028C
  bne @done
  lda a:$028D
  beq @done
@partB:
  rep #$20
  .a16
  lda a:$028A
  sta a:$2116
  lda #$1801
  sta z:$00
  lda a:$0285
  sta z:$02
  ldy a:$0287
  sty z:$04
  lda a:$0288
  sta z:$05
  stx a:$420B
  sep #$20
  .a8
  lda a:$0B76
  beq @done
  dec a:$0B76
  beq @done
  clc
  lda a:$0286
  adc #$08
  sta a:$0286
  clc
  lda a:$028B
  adc #$04
  sta a:$028B
@done:
  stz a:$028C
  rts

; ---- transfer A (D = $4300; the channels in the low byte of X) ----
g2_transfer_a:
  lda a:$028E
  beq @done
  rep #$20
  .a16
  lda a:$0295
  sta a:$2116
  lda #$1801
  sta z:$00
  lda a:$028F
  sta z:$02
  ldy a:$0291
  sty z:$04
  lda a:$0293
  sta z:$05
  stx a:$420B
  sep #$20
  .a8
@done:
  rts

; ---- VRAM update-list interpreter (list pointer at direct page $00-$02, A1B1 set by the
; caller; DMA channel 1) ----
g2_list:
  rep #$10
  .i16
  stz z:$06
  ldy #$0000
  lda [$00],y
  bpl @entry
  sep #$30
  .i8
  rts
  .i16
@entry:
  lda [$00],y
  sta z:$04
  iny
  lda [$00],y
  sta z:$03
  iny
  lda [$00],y
  asl a
  lda #$00
  rol a
  sta z:$07
  lda [$00],y
  and #$40
  sta z:$05
  lsr a
  lsr a
  lsr a
  inc a
  sta a:$4310
  lda #$18
  sta a:$4311
  rep #$20
  .a16
  lda z:$03
  sta a:$2116
  lda [$00],y
  xba
  and #$3FFF
  tax
  inx
  stx a:$4315
  iny
  iny
  tya
  adc z:$00                     ; the carry is clear: ROL of 0 or 1, LSR of $40
  sta a:$4312
  lda z:$05
  beq @send
  inx                           ; fill entry
  txa
  lsr a
  tax
  stx a:$4315
  sep #$20
  .a8
  lda #$08
  sta a:$4310
  lda a:$0007
  sta a:$2115
  lda #$02
  sta a:$420B
  lda #$19
  sta a:$4311
  rep #$20
  .a16
  clc
  tya
  adc z:$00
  inc a
  sta a:$4312
  lda a:$0003
  sta a:$2116
  stx a:$4315
  ldx #$0002
@send:
  stx z:$03
  tya
  clc
  adc z:$03
  tay
  sep #$20
  .a8
  lda z:$07
  ora #$80
  sta a:$2115
  lda #$02
  sta a:$420B
  lda [$00],y
  bmi @end
  jmp a:@entry
@end:
  sep #$30
  .i8
  rts

