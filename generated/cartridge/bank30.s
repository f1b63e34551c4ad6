; Bank $30: game 5's interrupt handlers (a bare return each until they are reconstructed), the
; H-blank waits and the routines of its vertical-blank work. $9CE0-$9DFF holds the save-record
; check that the collection shell calls.
.segment "BANK30"
.org $8000
at $8003
b30_8003:
  jmp $8167           ; NMI
at $8006
b30_8006:
  jmp $8366           ; IRQ

; ---- NMI handler ----
at $8167
b30_8167:
  .a8
  .i8
  phk
  plb
  lda $4210
  lda f:$701FF2
  bne @apu_done
  lda $1DFB
  bne @port2          ; A: the new port-2 value
  ldx $2142           ; A = 0: the echo of the last value clears it
  cpx $1DFF
  bne @ports
@port2:
  sta $2142
  sta $1DFF
  stz $1DFB
@ports:
  lda $1DF9
  sta $2140
  lda $1DFA
  sta $2141
  lda $1DFC
  sta $2143
  stz $1DF9
  stz $1DFA
  stz $1DFC
@apu_done:
  lda #$80
  sta $2100
  stz $420C
  lda z:$41
  sta $2123
  lda z:$42
  sta $2124
  lda z:$43
  sta $2125
  lda z:$44
  sta $2130
  lda $0D9B
  bpl @normal
  jmp @mode7
@normal:
  lda z:$40
  and #$FB
  sta $2131
  lda #$09
  sta $2105
  lda z:$10
  beq @uploads
  lda $0D9B
  lsr a
  beq @scroll
  jmp @step6
@uploads:
  inc z:$10
  jsr $A4A3
  lda $0D9B
  lsr a               ; bit 0 into the carry
  bne @split_uploads
  bcs @no_fixed
  jsr $8D90
@no_fixed:
  lda $13C6
  cmp #$08
  bne @strips
  lda $1FFE
  beq @no_request
  jsl $2B9567
@no_request:
  bra @tiles
@strips:
  jsl $308791
  lda $143A
  beq @three
  jsr $A7DD
  bra @common
@three:
  jsr $A3AB
@tiles:
  jsr $A451
  jsr $A313
  bra @common
@split_uploads:
  lda $13D9
  cmp #$0A
  bne @cycling
  ldy $1DE8
  dey
  dey
  cpy #$04
  bcs @cycling
  jsr $A544
  bra @pads
@cycling:
  jsr $A4FE
  jsr $A313
@common:
  jsr $85B1
  jsr $8428
@pads:
  jsr $862F
@scroll:
  lda z:$1A
  sta $210D
  lda z:$1B
  sta $210D
  lda z:$1C
  clc
  adc $1888
  sta $210E
  lda z:$1D
  adc $1889
  sta $210E
  lda z:$1E
  sta $210F
  lda z:$1F
  sta $210F
  lda z:$20
  sta $2110
  lda z:$21
  sta $2110
  lda $0D9B
  beq @line36
@step6:
  lda #$81
  ldy $13C6
  cpy #$08
  bne @nmitimen
  ldx $0DAE
  stx $2100
  ldx $0D9F
  stx $420C
  jmp $8372           ; the layer-3 split
@line36:
  ldy #$24
@virq:                ; Y: the IRQ line
  lda $4211
  sty $4209
  stz $420A
  stz z:$11
  lda #$A1
@nmitimen:
  sta $4200
  stz $2111
  stz $2111
  stz $2112
  stz $2112
  lda $0DAE
  sta $2100
  lda $0D9F
  sta $420C
  rtl
@mode7:
  lda z:$10
  bne @mode7_regs
  inc z:$10
  lda $143A
  beq @mode7_tiles
  jsr $A7DD
  bra @mode7_fixed
@mode7_tiles:
  jsr $A451
  jsr $A313
  bit $0D9B
  bvc @mode7_fixed
  jsr $9879
  lda $0D9B
  lsr a
  bcs @mode7_rest
@mode7_fixed:
  jsr $8D90
@mode7_rest:
  jsr $A4A3
  jsr $85B1
  jsr $8428
  jsr $862F
@mode7_regs:
  lda #$09
  sta $2105
  lda z:$2A
  clc
  adc #$80
  sta $211F
  lda z:$2B
  adc #$00
  sta $211F
  lda z:$2C
  clc
  adc #$80
  sta $2120
  lda z:$2D
  adc #$00
  sta $2120
  lda z:$2E
  sta $211B
  lda z:$2F
  sta $211B
  lda z:$30
  sta $211C
  lda z:$31
  sta $211C
  lda z:$32
  sta $211D
  lda z:$33
  sta $211D
  lda z:$34
  sta $211E
  lda z:$35
  sta $211E
  jsr $83F5
  lda $0D9B
  lsr a
  bcc @mode7_line
  lda $0DAE
  sta $2100
  lda $0D9F
  sta $420C
  lda #$81
  jmp $83D2           ; the Mode 7 split
@mode7_line:
  ldy #$24
  bit $0D9B
  bvc @mode7_irq
  lda $13FC
  asl a
  tax
  lda $F8E8,x
  cmp #$2A
  bne @mode7_irq
  ldy #$2D
@mode7_irq:
  jmp @virq

; ---- IRQ handler; from $8372 on the code is shared with the NMI handler ----
at $8366
b30_8366:
  lda $4211
  bpl @return
  lda #$81
  ldy $0D9B
  bmi @mode7
@layer3:              ; $8372: NMITIMEN = A, wait, then layer 3 and the mode
  sta $4200
  ldy #$1F
  jsr $841A
  lda z:$22
  sta $2111
  lda z:$23
  sta $2111
  lda z:$24
  sta $2112
  lda z:$25
  sta $2112
@mode:
  lda z:$3E
  sta $2105
  lda z:$40
  sta $2131
@return:
  rtl
@mode7:
  bit $0D9B
  bvc @split_choice
  ldx z:$11
  beq @first_stage
  sta $4200
  ldy #$14
  jsr $841A
  jsr $83F5
  bra @mode
@first_stage:
  inc z:$11
  lda $4211
  lda #$AE
  sec
  sbc $1888
  sta $4209
  stz $420A
  lda #$A1
@split_choice:
  ldx $1493
  beq @mode7_split
  ldx $1495
  cpx #$40
  bcc @mode7_split
  lda #$81
  bra @layer3
@mode7_split:         ; $83D2: NMITIMEN = A, wait, then Mode 7 scrolling
  sta $4200
  jsr $8418
  lda #$07
  sta $2105
  lda z:$3A
  sta $210D
  lda z:$3B
  sta $210D
  lda z:$3C
  sta $210E
  lda z:$3D
  sta $210E
  bra @return

; ---- layer-1 registers ----
at $83F5
b30_83F5:
  .a8
  .i8
  lda #$59
  sta $2107
  lda #$07
  sta $210B
  lda z:$1A
  sta $210D
  lda z:$1B
  sta $210D
  lda z:$1C
  clc
  adc $1888
  sta $210E
  lda z:$1D
  sta $210E
  rts

; ---- H-blank waits: $8418 counts 32, $841A the caller's Y; both start over while in H-blank ----
at $8418
b30_8418:
  ldy #$20
at $841A
b30_841A:
  bit $4212           ; V = H-blank
  bvs $8418
@wait:
  bit $4212
  bvc @wait
@count:
  dey
  bne @count
  rts

; ---- OAM upload from $00:0200 ----
at $8428
b30_8428:
  stz $4300
  rep #$20
  .a16
  stz $2102
  lda #$0004          ; BBAD0 = OAMDATA, A1T0L = $00
  sta $4301
  lda #$0002          ; A1T0H = $02, A1B0 = $00
  sta $4303
  lda #$0220
  sta $4305
  sep #$20
  .a8
  lda #$01
  sta $420B
  lda #$80
  sta $2103
  lda z:$3F
  sta $2102
  rts

; Upload-list pointers (fixture): index 0, 3, 6 name three lists in work RAM bank $7F.
at $84AF
b30_84AF:
  .faraddr $7F9000, $7F9100, $7F9200

; ---- upload of the listed request dp $12 ----
at $85B1
b30_85B1:
  ldy z:$12
  lda $84AF,y
  sta z:$00
  lda $84B0,y
  sta z:$01
  lda $84B1,y
  sta z:$02
  jsr $8702
  lda z:$12
  bne @done
  sta f:$7F837B       ; A is 0 here
  sta f:$7F837C
  dec a
  sta f:$7F837D
@done:
  stz z:$12
  rts

; ---- controller read of both players, then the current player's buttons ----
at $862F
b30_862F:
  lda f:$701FF4
  tax
  lda $4218,x
  and #$F0
  sta $0DA4
  tay
  eor $0DAC
  and $0DA4
  sta $0DA8
  sty $0DAC
  lda $4219,x
  sta $0DA2
  tay
  eor $0DAA
  and $0DA2
  sta $0DA6
  sty $0DAA
  lda f:$701FF6
  tax
  lda $4218,x
  and #$F0
  sta $0DA5
  tay
  eor $0DAD
  and $0DA5
  sta $0DA9
  sty $0DAD
  lda $4219,x
  sta $0DA3
  tay
  eor $0DAB
  and $0DA3
  sta $0DA7
  sty $0DAB
  ldx $0DB3
  lda $0DA4,x
  and #$C0
  ora $0DA2,x
  sta z:$15
  lda $0DA4,x
  sta z:$17
  lda $0DA8,x
  and #$40
  ora $0DA6,x
  sta z:$16
  lda $0DA8,x
  sta z:$18
  rts

; ---- upload-list interpreter: the list at [dp $00], its bank in A ----
at $8702
b30_8702:
  rep #$10
  .i16
  sta $4314
  ldy #$0000
@entry:
  lda [$00],y
  bpl @upload
  sep #$30
  .i8
  rts
@upload:
  .i16
  sta z:$04           ; VRAM address, high byte
  iny
  lda [$00],y
  sta z:$03
  iny
  lda #$18
  sta $4311
  lda [$00],y
  stz z:$07
  asl a               ; the step bit
  rol z:$07
  and #$80            ; the fill bit, now bit 7
  lsr a
  lsr a
  lsr a
  lsr a
  sta z:$05
  stz z:$06
  ora #$01
  sta $4310
  rep #$20
  .a16
  ldx z:$03           ; X keeps the VRAM address for a fill's second transfer
  stx $2116
  lda [$00],y         ; bytes 2 and 3: the length field
  xba
  and #$3FFF
  inc a
  sta $4315
  sta z:$03           ; the advance of a copy entry
  iny
  iny                 ; Y: the entry's data
  tya
  clc
  adc z:$00
  sta $4312
  lda z:$05
  beq @next
  sep #$20
  .a8
  lda z:$07
  sta $2115
  lda #$02
  sta $420B
  inc $4311           ; $18 -> $19: the high byte of each word
  rep #$20
  .a16
  stx $2116
  lda z:$03
  sta $4315
  tya
  sec                 ; the second data byte
  adc z:$00
  sta $4312
  lda #$0002
  sta z:$03
@next:
  tya
  clc
  adc z:$03
  tay
  sep #$20
  .a8
  lda z:$07
  ora #$80
  sta $2115
  lda #$02
  sta $420B
  jmp @entry

; ---- strip uploads: two requests, four channel-1 transfers each, column or row layout ----
; One transfer: VMAIN from Y, the VRAM word address byte by byte (8-bit sums), the 7 parameter
; bytes, DAS1L = $40 for a row's second half, then the start.
.macro strip_vmadd hi, lo, dh, dl
  sty $2115
  lda lo
  .if dl = 1
  inc a
  .elseif dl <> 0
  clc
  adc #dl
  .endif
  sta $2116
  lda hi
  .if dh <> 0
  clc
  adc #dh
  .endif
  sta $2117
.endmacro
.macro strip_copy table
  .local copy
  ldx #$06
copy:
  lda table,x
  sta $4310,x
  dex
  bpl copy
.endmacro
.macro strip_start short
  .if short
  lda #$40
  sta $4315
  .endif
  lda #$02
  sta $420B
.endmacro
.macro strip_slot hi, lo, t1, t2, t3, t4, next, clear
  .local rows, columns
  lda hi
  bne columns - 9
  jmp clear
  lda z:$5B
  and #$01
  beq columns
  jmp rows
columns:
  ldy #$81
  strip_vmadd hi, lo, 0, 0
  strip_copy t1
  strip_start 0
  strip_vmadd hi, lo, 8, 0
  strip_copy t2
  strip_start 0
  strip_vmadd hi, lo, 0, 1
  strip_copy t3
  strip_start 0
  strip_vmadd hi, lo, 8, 1
  strip_copy t4
  strip_start 0
  jmp clear
rows:
  ldy #$80
  strip_vmadd hi, lo, 0, 0
  strip_copy t1
  strip_start 0
  strip_vmadd hi, lo, 4, 0
  strip_copy t2
  strip_start 1
  strip_vmadd hi, lo, 0, $20
  strip_copy t3
  strip_start 0
  strip_vmadd hi, lo, 4, $20
  strip_copy t4
  strip_start 1
.endmacro
at $8791
b30_8791:
  sep #$30
  .a8
  .i8
  strip_slot $1BE4, $1BE5, $89FA, $8A01, $8A08, $8A0F, 0, $88C1
at $88C1
b30_88C1:
  lda #$00            ; served or skipped, the request is cleared
  sta $1BE4
  strip_slot $1CE6, $1CE7, $8A16, $8A1D, $8A24, $8A2B, 0, $89F4
at $89F4
b30_89F4:
  lda #$00
  sta $1CE6
  rtl
; Transfer parameters of the two slots (fixture): 64-byte strips from work RAM $7E:A000-$A3FF.
  .byte $01, $18, $00, $A0, $7E, $40, $00
  .byte $01, $18, $40, $A0, $7E, $40, $00
  .byte $01, $18, $80, $A0, $7E, $40, $00
  .byte $01, $18, $C0, $A0, $7E, $40, $00
  .byte $01, $18, $00, $A2, $7E, $40, $00
  .byte $01, $18, $40, $A2, $7E, $40, $00
  .byte $01, $18, $80, $A2, $7E, $40, $00
  .byte $01, $18, $C0, $A2, $7E, $40, $00

; ---- two fixed uploads ----
at $8D90
b30_8D90:
  .i8
  stz $2115
  lda #$42
  sta $2116
  lda #$50
  sta $2117
  ldy #$06
@first:
  lda $8DCB,y
  sta $4310,y
  dey
  bpl @first
  lda #$02
  sta $420B
  stz $2115
  lda #$63
  sta $2116
  lda #$50
  sta $2117
  ldy #$06
@second:
  lda $8DD2,y
  sta $4310,y
  dey
  bpl @second
  lda #$02
  sta $420B
  rts
; Their DMA parameters (fixture): 64 and 32 bytes from work RAM.
  .byte $01, $18, $00, $A0, $7E, $40, $00
  .byte $01, $18, $00, $A8, $7E, $20, $00

; VRAM word addresses of the animation chunks, Y = $16 down to 0 (fixture).
at $9861
b30_9861:
  .word $7000, $7040, $7080, $70C0, $7100, $7140, $7180, $71C0, $7200, $7240, $7280, $72C0

; ---- animated tile uploads ----
at $9879
b30_9879:
  lda $0D9B
  lsr a
  bcs @eight
  lands $987F
  lda z:$14           ; X = (dp $14 >> 2) AND 6
  lsr a
  lsr a
  and #$06
  tax
  ldy #$80            ; VMAIN = $80 from Y, which then gives the size
  sty $2115
  rep #$20
  .a16
  lda #$1801
  sta $4320
  lda #$7800
  sta $2116
  lda f:$35BA43,x
  sta $4322
  ldx #$7E
  stx $4324
  tya                 ; $0080: the high byte of an 8-bit index register is zero
  sta $4325
  ldx #$04
  stx $420B
  clc                 ; the shifts left bit 1 of dp $14 in the carry: four-byte chunks
  bra @sizes
  lands $98B1
@eight:
  .a8
  rep #$20
  .a16
  lands $98B3
@sizes:
  lda #$0008
  ldy #$16
  bcs @chunks
  lands $98BA
  lda #$0004
  ldy #$06
  lands $98BF
@chunks:
  sta z:$00
  lda #$C680
  sta z:$02
  stz $2115           ; VMAIN = 0 (and VMADDL, which each chunk sets)
  lda #$1800
  sta $4320
  ldx #$7E
  stx $4324
  ldx #$04
  lands $98D6
@chunk:
  lda $9861,y
  sta $2116
  lda z:$02
  sta $4322
  clc
  adc z:$00
  sta z:$02
  lda z:$00
  sta $4325
  stx $420B
  dey
  dey
  bpl @chunk
  lands $98F2
  sep #$20
  .a8
  lands $98F4
  rts

; Record offsets of save slots 0 to 3 (fixture): high bytes, then low bytes, four bytes apart.
at $9CE2
b30_9CE2:
  .byte $00, $00, $01, $01
  .byte $00, $90, $20, $B0

; ---- save-record check: zero flag set when a copy of record X sums to $5A5A ----
at $9DAB
b30_9DAB:
  .a8
  .i8
  lda a:$9CE2,x
  xba
  lda a:$9CE6,x
  rep #$30
  .a16
  .i16
  tax
  clc
  adc #$023C          ; the second copy
  tay
@copy:
  phx
  phy
  lda f:$70108D,x     ; the check word starts the sum
  sta z:$8A
  sep #$20
  .a8
  ldy #$008D
@byte:
  lda f:$701000,x
  clc
  adc z:$8A
  sta z:$8A
  bcc @no_carry
  inc z:$8B
@no_carry:
  inx
  dey
  bne @byte
  rep #$20
  .a16
  ply
  plx
  lda z:$8A
  cmp #$5A5A
  beq @done
  cpx #$023B
  bcs @done
  phy                 ; try the other copy: X <-> Y
  txy
  plx
  bra @copy
@done:
  sep #$20
  .a8
  rts

; ---- save-record check entry (long call from the shell) ----
at $9DF0
b30_9DF0:
  .i8
  jsr $9DAB
  sep #$10
  rtl

; ---- the first player's tile uploads (the second player's are $33:E05E) ----
at $A313
b30_A313:
  rep #$20
  .a16
  ldx #$04            ; channel 2
  ldy $0D84
  beq @tiles
  ldy #$86
  sty $2121
  lda #$2200
  sta $4320
  lda $0D82
  sta $4322
  ldy #$30
  sty $4324
  lda #$0014
  sta $4325
  stx $420B
@tiles:
  ldy #$80
  sty $2115
  lda #$1801
  sta $4320
  lda #$67F0
  sta $2116
  lda #$0020
  sta $4325
  lda $0D99
  ldy $0DB3
  bne @second
  sta $4322
  ldy #$7E
  sty $4324
  stx $420B
  lda #$6000
  sta $2116
  ldx #$00
  ldy #$04
@row1:
  lda $0D85,x
  sta $4322
  lda #$0040
  sta $4325
  sty $420B
  inx
  inx
  cpx $0D84
  bcc @row1
  lda #$6100
  sta $2116
  ldx #$00
@row2:
  lda $0D8F,x
  sta $4322
  lda #$0040
  sta $4325
  sty $420B
  inx
  inx
  cpx $0D84
  bcc @row2
  sep #$20
  .a8
  rts
@second:
  .a16
  jsl $33E05E
  .a8
  rts

; ---- three tile uploads, then the cycling colour $64 ----
at $A3AB
b30_A3AB:
  rep #$20
  .a16
  ldy #$80
  sty $2115
  lda #$1801
  sta $4320
  ldy #$7E
  sty $4324
  ldx #$04
  lda $0D80
  beq @second
  sta $2116
  lda $0D7A
  sta $4322
  lda #$0080
  sta $4325
  stx $420B
@second:
  lda $0D7E
  beq @third
  sta $2116
  lda $0D78
  sta $4322
  lda #$0080
  sta $4325
  stx $420B
@third:
  lda $0D7C
  beq @colour
  sta $2116
  cmp #$0800
  beq @split
  lda $0D76
  sta $4322
  lda #$0080
  sta $4325
  stx $420B
  bra @colour
@split:
  lda $0D76
  sta $4322
  lda #$0040
  sta $4325
  stx $420B
  lda #$0900
  sta $2116
  lda $0D76
  clc
  adc #$0040
  sta $4322
  lda #$0040
  sta $4325
  stx $420B
@colour:
  sep #$20
  .a8
  lda #$64
; ---- cycling colour: colour index A, the frame counter picks the entry ----
at $A437
b30_A437:
  stz z:$00
  sta $2121
  lda z:$14
  and #$1C
  lsr a               ; bit 0 was clear: the carry is too
  adc z:$00
  tay
  lda $B61C,y
  sta $2122
  lda $B61D,y
  sta $2122
  rts

; ---- two fixed tile uploads on request ----
at $A451
b30_A451:
  lda $1935
  beq @done
  stz $1935
  lda #$80
  sta $2115
  rep #$20
  .a16
  lda #$1801
  sta $4320
  ldy #$00
  sty $4324
  lda #$64A0
  sta $2116
  lda #$0BF6
  sta $4322
  lda #$00C0
  sta $4325
  ldy #$04
  sty $420B
  lda #$65A0
  sta $2116
  lda #$0CB6
  sta $4322
  lda #$00C0
  sta $4325
  sty $420B
  sep #$20
  .a8
@done:
  rts

; Palette-list pointers (fixture): three lists in bank $30.
at $A49A
b30_A49A:
  .faraddr $30B700, $30B720, $30B740

; ---- palette list upload: the list that $0680 selects, then the backdrop's fixed colour ----
at $A4A3
b30_A4A3:
  ldy $0680
  ldx #$04            ; channel 2
  lda $A49C,y
  sta z:$02
  stz z:$04
  rep #$20
  .a16
  stz z:$00
  lda $A49A,y
  rep #$10
  .i16
  tay
  sep #$20
  .a8
@entry:
  lda [$00],y         ; the count; 0 ends the list
  beq @done
  sta z:$03
  sta $4325
  lda z:$02
  sta $4324
  stz $4326
  iny
  lda [$00],y
  sta $2121
  rep #$20
  .a16
  lda #$2200
  sta $4320
  iny
  sty $4322
  stx $420B
  tya
  clc
  adc z:$03           ; dp $04 is 0
  tay
  sep #$20
  .a8
  bra @entry
@done:
  sep #$10
  .i8
  jsr $AE62
  lda $0680
  bne @keep
  stz $0681
  stz $0682
@keep:
  stz $0680
  rts                 ; $A4FD: also the early return of $A4FE

; ---- fixed upload, then the cycling colours $6D and $10 ----
at $A4FE
b30_A4FE:
  rep #$10
  .i16
  lda #$80
  sta $2115
  ldx #$0750
  stx $2116
  ldx #$1801
  stx $4320
  ldx #$0AF6
  stx $4322
  stz $4324
  ldx #$0160
  stx $4325
  lda #$04
  sta $420B
  sep #$10
  .i8
  lda $13D9
  cmp #$0A
  beq $A4FD
  lda #$6D
  jsr $A437
  lda #$10
  sta z:$00
  jmp $A439

; VRAM page offsets and source page offsets of $A544's two uploads, Y = 0 to 3 (fixture).
at $A53C
b30_A53C:
  .byte $00, $02, $04, $06
  .byte $00, $01, $02, $03

; ---- two uploads chosen by Y ----
at $A544
b30_A544:
  lda #$80
  sta $2115
  stz $2116
  lda $A53C,y
  clc
  adc #$30
  sta $2117
  ldx #$06
@first:
  lda $A5A1,x
  sta $4310,x
  dex
  bpl @first
  lda $0DD6
  lsr a
  lsr a               ; the two shifts leave bits 0-5
  tax
  lda $1F11,x
  beq @page
  lda #$60
  sta $4313
@page:
  lda $4313
  clc
  adc $A540,y
  sta $4313
  lda #$02
  sta $420B
  lda #$80
  sta $2115
  stz $2116
  lda $A53C,y
  clc
  adc #$20
  sta $2117
  ldx #$06
@second:
  lda $A5A8,x
  sta $4310,x
  dex
  bpl @second
  lda #$02
  sta $420B
  rts
; Their DMA parameters (fixture): 128 bytes each from work RAM.
  .byte $01, $18, $00, $40, $7E, $80, $00
  .byte $01, $18, $00, $48, $7E, $80, $00

; ---- four fixed uploads from work RAM bank $7F ----
at $A7DD
b30_A7DD:
  rep #$20
  .a16
  ldy #$80
  sty $2115
  lda #$1801
  sta $4320
  ldy #$7F
  sty $4324
  ldx #$04
  lda #$6000
  sta $2116
  lda #$977B
  sta $4322
  lda #$00C0
  sta $4325
  stx $420B
  lda #$6100
  sta $2116
  lda #$983B
  sta $4322
  lda #$00C0
  sta $4325
  stx $420B
  lda #$64A0
  sta $2116
  lda #$98FB
  sta $4322
  lda #$00C0
  sta $4325
  stx $420B
  lda #$65A0
  sta $2116
  lda #$99BB
  sta $4322
  lda #$00C0
  sta $4325
  stx $420B
  sep #$20
  .a8
  rts

; Shift counts and COLDATA component bits of blue, green and red (X = 2, 1, 0).
at $AE5C
b30_AE5C:
  .byte $00, $05, $0A
  .byte $20, $40, $80

; ---- backdrop colour $0701 to the fixed colour ----
at $AE62
b30_AE62:
  ldx #$02
@component:
  rep #$20
  .a16
  lda $0701
  ldy $AE5C,x
@shift:
  dey
  bmi @shifted
  lsr a
  bra @shift
@shifted:
  sep #$20
  .a8
  and #$1F
  ora $AE5F,x
  sta $2132
  dex
  bpl @component
  rts

; Cycling colours (fixture): 32 BGR15 colours.
at $B61C
b30_B61C:
  .repeat 32, i
    .word (i * $0421) & $7FFF
  .endrepeat

; Palette lists (fixture): a two-entry list, an empty list and a one-entry list.
at $B700
b30_B700:
  .byte 4, $10, $1F, $00, $E0, $03
  .byte 2, $21, $00, $7C
  .byte 0
at $B720
b30_B720:
  .byte 0
at $B740
b30_B740:
  .byte 6, $80, $11, $11, $22, $22, $33, $33
  .byte 0

; Mode 7 IRQ-line table (fixture): by $13FC, the entries that move the line to 45.
at $F8E8
b30_F8E8:
  .byte $2A, $00, $00, $2A, $2A, $2A, $00, $00, $2A, $00, $00, $00, $00, $2A, $2A, $00

