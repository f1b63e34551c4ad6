; Bank $03: game 1's interrupt work. The NMI handler (V-blank uploads and the PPU registers of
; the frame, arming the split IRQ), the IRQ handler (the mid-frame scroll split), the upload
; routine with transfer A, and the VRAM update-list interpreter, at the addresses the cartridge has
; them; the cartridge's data tables hold fixture lists. Bank $0D holds the same engine for game 2.
.p816
.smart -
.a8
.i8

.segment "BANK03"
.org $8000

at $8003
  jmp a:g1_nmi
at $8006
  jmp a:g1_irq

; VRAM update lists: pointer table, low bytes (lists 0-18), then high bytes; every list in this bank.
at $82DE
g1_list_low:
  .byte <g1_list0, <g1_empty, <g1_fill0, <g1_fill1, <g1_fill2, <g1_plain0, <g1_list6, <g1_list7
  .byte <g1_list0, <g1_list0, <g1_list0, <g1_list0, <g1_list0, <g1_list0, <g1_list0, <g1_list0
  .byte <g1_list0, <g1_list0, <g1_list18
at $82F1
g1_list_high:
  .byte >g1_list0, >g1_empty, >g1_fill0, >g1_fill1, >g1_fill2, >g1_plain0, >g1_list6, >g1_list7
  .byte >g1_list0, >g1_list0, >g1_list0, >g1_list0, >g1_list0, >g1_list0, >g1_list0, >g1_list0
  .byte >g1_list0, >g1_list0, >g1_list18
; Buffer offsets: the first word for every list but 6, the second for list 6.
at $8304
  .word $0020, $0140

; ---- NMI handler ----
at $8308
g1_nmi:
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
  jmp a:g1_registers
@uploads:
  inc a:$0154
  ldx a:$0773
  lda a:g1_list_low,x
  sta z:$00
  lda a:g1_list_high,x
  sta z:$01
  lda #$03
  sta z:$02
  jsr a:g1_list                 ; $8337
  lda a:$0773
  cmp #$06
  bne @buffers
  lda a:g1_list_low
  sta z:$00
  lda a:g1_list_high
  sta z:$01
  lda #$03
  sta z:$02
  jsr a:g1_list                 ; $834F
@buffers:                       ; $8352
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
@loop1:                         ; $837A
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
  sep #$20                      ; $8398
  .a8
  stz a:$0EF9
@buffer2:                       ; $839D
  lda a:$0ED4
  beq @sent
  lda #$7F
  sta z:$04
  ldx #$0000
  ldy #$0038
  rep #$20
  .a16
  lda f:$7F2002
@loop2:                         ; $83B2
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
  stz a:$2000                   ; $83D0
  stz a:$0ED4
@sent:                          ; $83D6: reached with a 16-bit or an 8-bit accumulator
  sep #$30
  .a8
  .i8
  lda #$80                      ; $83D8
  sta a:$2115
  jsr a:g1_upload               ; $83DD
  lda a:$1200
  beq @reset
  bmi @request
  rep #$10                      ; $83E7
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
@request:                       ; $840B
  lda #$01
  sta a:$1200
@reset:                         ; $8410
  pld
  ldy #$00
  lda a:$0773
  cmp #$06
  bne @offset
  ldy #$02
@offset:                        ; $841C
  rep #$30
  .a16
  .i16
  ldx a:$8304,y
  lda #$0000
  sta a:$1700,x
  lda #$FFFF
  sta a:$1702,x
  lda #$0000
  sta f:$7F0000
  lda a:$005C
  and #$00FF
  beq @cleared
  lda #$0000
  sta f:$7F2000
@cleared:                       ; $8443
  sep #$30
  .a8
  .i8
  stz a:$0773
g1_registers:                   ; $8448
  phd
  lda #$21
  xba
  lda #$00
  tcd
  lda a:$120E
  sta z:$28
  lda a:$120F
  sta z:$29
  lda a:$1210
  sta z:$32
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
  lda a:$0EEE                   ; $84AD
  sta z:$0F
  lda a:$0EEF
  sta z:$0F
@bg1:                           ; $84B7
  lda a:$0E7F
  bne @irq
  lda a:$073F
  sta z:$0D
  lda a:$071A
  sta z:$0D
  lda a:$0ED1
  bne @vertical
  lda a:$0EFD                   ; $84CB
  sta z:$0F
  lda a:$0EFE
  sta z:$0F
@vertical:                      ; $84D5
  lda a:$0740
  sta z:$0E
  stz z:$0E
  lda a:$0ED2
  sta z:$10
  lda a:$0ED3
  sta z:$10
@irq:                           ; $84E6
  pld
  lda a:$1203
  sta a:$420C
  ldx #$81
  lda a:$0EDE
  beq @enable
  lda a:$4211                   ; $84F4
  lda a:$0EF2
  sta a:$4209
  stz a:$420A
  stz a:$4207
  stz a:$4208
  ldx #$A1
@enable:                        ; $8508
  stx a:$4200
  plb
  rtl

; ---- IRQ handler ----
at $850D
g1_irq:
  phb
  phk
  plb
  lda a:$4211
  bpl @done
  lda a:$0EDE
  beq @done
  lda a:$0ED1
  beq @bg3
@wait2:                         ; $851F
  bit a:$4212
  bvc @wait2
  lda a:$0EFD
  sta a:$210F
  lda a:$0EFE
  sta a:$210F
  bra @done
@bg3:                           ; $8532
  bit a:$4212
  bvc @bg3
  lda a:$0EEE
  sta a:$2111
  lda a:$0EEF
  sta a:$2111
@done:                          ; $8543
  plb
  rtl

; ---- upload routine: OAM, transfer A, transfer B (D = $4300) ----
at $9B2A
g1_upload:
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
  jsr a:g1_transfer_a           ; $9B54
  lda a:$028C
  bne @done
  lda a:$028D
  beq @done
@partB:                         ; $9B61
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
  dec a:$0B76                   ; $9B87
  beq @done
  clc                           ; $9B8C
  lda a:$0286
  adc #$08
  sta a:$0286
  clc
  lda a:$028B
  adc #$04
  sta a:$028B
@done:                          ; $9B9E
  stz a:$028C
  rts

; ---- transfer A (D = $4300; the channels in the low byte of X) ----
g1_transfer_a:                  ; $9BA2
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
@done:                          ; $9BC8
  rts

; ---- VRAM update-list interpreter (list pointer at direct page $00-$02; DMA channel 1) ----
g1_list:                        ; $9BC9
  rep #$10
  .i16
  lda #$03
  sta a:$4314
  stz z:$06
  ldy #$0000
  lda [$00],y
  bpl @entry
  sep #$30                      ; $9BD9
  .i8
  rts
  .i16
@entry:                         ; $9BDC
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
  inx                           ; $9C1E: fill entry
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
@send:                          ; $9C52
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
  jmp a:@entry                  ; $9C6B
@end:                           ; $9C6E
  sep #$30
  .i8
  rts

; ---- fixture lists ----
at $A000
g1_list0:   ; a plain entry of 4 bytes, a fill entry (L = 5: 3 words), a plain entry by 32 of 1 byte
  .byte $12, $34, $00, $03, $A1, $A2, $A3, $A4
  .byte $20, $40, $40, $05, $AA, $55
  .byte $01, $00, $80, $00, $77
  .byte $80
g1_empty:
  .byte $80
g1_fill0:   ; fill, L = 0: one word
  .byte $03, $00, $40, $00, $11, $22
  .byte $FF
g1_fill1:   ; fill by 32, L = 1: one word
  .byte $03, $10, $C0, $01, $33, $44
  .byte $80
g1_fill2:   ; fill, L = 2: two words
  .byte $03, $20, $40, $02, $55, $66
  .byte $80
g1_plain0:  ; plain, L = 0: one byte, to the low half
  .byte $04, $00, $00, $00, $99
  .byte $C0
g1_list6:   ; two plain entries, the second by 32
  .byte $05, $00, $00, $05, $01, $02, $03, $04, $05, $06
  .byte $06, $00, $80, $02, $07, $08, $09
  .byte $80
g1_list7:   ; a fill of 9 words (L = $10) and a long plain entry (L = $3F)
  .byte $07, $00, $40, $10, $5A, $A5
  .byte $07, $40, $00, $3F
  .repeat 64, i
    .byte i * 3
  .endrepeat
  .byte $80
g1_list18:  ; a long fill by 32 (L = $3FFF: 8192 words)
  .byte $10, $00, $FF, $FF, $12, $34
  .byte $80
