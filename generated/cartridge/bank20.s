; Bank $20: game 4's interrupt handlers and the V-blank transfer, scroll, controller and loader
; routines of the bank, at the addresses the cartridge has them. Each routine is built to every
; block start, call site, return and cycle count its documentation gives; the tables are fixture
; data in place of the cartridge's. Where the documentation gives the shape of the code but not what
; it computes, the code here is one that has that shape, and bytes with no documented effect are
; NOPs.
.segment "BANK20"
.org $8000
.a8
.i8

; The two interrupt handlers jump to their code at $F000 and $F304.
at $8003
b20_8003:
  jmp a:$F000
at $8006
b20_8006:
  jmp a:$F304

; Callers for the tests: interpreted code that reaches a near routine of this bank by a long call.
; Those of the routines that push D first keep an even number of bytes pushed before them, so that
; the two bytes of that push are not paired with another push in the tests' bus log.
at $9000
b20_9000:
  jsr a:$D117
  rtl
at $9004
b20_9004:
  jsr a:$CFD9
  rtl
at $9008
b20_9008:
  jsr a:$FB5F
  rtl
at $900C
b20_900C:
  jsr a:$FF07
  rtl
at $9018
b20_9018:
  phb
  jsr a:$F64D
  plb
  rtl
at $9020
b20_9020:
  jsr a:$FBC6
  rtl
at $9024
b20_9024:
  jsr a:$FCC0
  rtl
at $9028
b20_9028:
  phb
  jsr a:$F651
  plb
  rtl

; $20:AFED, entered with a 16-bit accumulator: one DMA block into VRAM at the word address in A,
; described by the caller in dp $0B-$0F. One block of 56 cycles.
.a16
.i8
at $AFED
b20_AFED:
  ldx #$80
  stx a:$2115               ; VMAIN: advance after the high byte
  sta a:$2116               ; VMADDL/H
  lda #$1801
  sta a:$4300               ; DMAP0/BBAD0: two registers, into VMDATAL/H
  lda z:$0D
  sta a:$4302               ; A1T0
  ldx z:$0F
  stx a:$4304               ; A1B0
  lda z:$0B
  sta a:$4305               ; DAS0
  ldx #$01
  stx a:$420B               ; MDMAEN: channel 0
  rts
.a8

; $20:CF66: a row without compiled code; the game's routine here is not described. In this image it
; only marks that it ran.
at $CF66
b20_CF66:
  inc a:$1FF0
  rts

; Fixture tables of the staged loader: source bank and source high byte per stage, the word-table
; offset per stage, the VRAM word addresses, the stage-5 source addresses.
at $CF72
b20_CF72:
  .byte $7E, $7F, $7E, $7F, $7E
at $CF9A
b20_CF9A:
  .byte $20, $30, $40, $50, $60
at $CFC2
b20_CFC2:
  .byte 4, 3, 2, 1, 0
at $CFC7
b20_CFC7:
  .word $1000, $1400, $1800, $1C00, $2000
at $CFD1
b20_CFD1:
  .word $4000, $4800, $5000, $5800

; $20:CFD9: the staged VRAM loader driven by $02D3 (bits 0-6 the stage, $FF idle).
at $CFD9
b20_CFD9:
  lda a:$02D3
  cmp #$FF
  bne @busy
  bra @done                  ; $CFE0
@busy:                       ; $CFE2
  and #$7F
  cmp #$05
  beq @stage5
  cmp #$06                   ; $CFE8
  bne @stage
  jmp a:@stage6              ; $CFEC
@stage:                      ; $CFEF: one 2048-byte block through $AFED
  lda a:$02D3
  and #$7F
  tax
  lda f:$20CF72,x
  sta z:$0F                  ; source bank
  lda f:$20CF9A,x
  sta z:$0E                  ; source address, high byte
  stz z:$0D
  rep #$20
  .a16
  lda #$0800
  sta z:$0B                  ; 2048 bytes
  lda f:$20CFC2,x
  and #$00FF
  asl a
  tax
  lda f:$20CFC7,x            ; the VRAM word address
  nop
  nop
  nop
  nop
  jsr a:$AFED                ; $D01B
  sep #$20                   ; $D01E
  .a8
  inc a:$02D3
@done:                       ; $D023
  rts
@stage5:                     ; $D024
  inc a:$02D3
  lda #$80
  sta a:$2115
  rep #$20
  .a16
  lda #$0400
  sta a:$2116
  lda #$1801
  sta a:$4300
  stz z:$00                  ; the source offset
  lda a:$004D
  and #$0004
  beq @offset
  xba                        ; $D044: bit 2 of $004D gives an offset of $0400
  sta z:$00
@offset:                     ; $D047
  lda a:$004D
  and #$0003
  asl a
  tax
  lda f:$20CFD1,x
  clc
  adc z:$00
  sta a:$4302
  lda #$0800
  sta a:$4305
  ldx #$7E
  stx a:$4304
  ldx #$01
  stx a:$420B
  sep #$20
  .a8
  rts                        ; $D06B
@stage6:                     ; $D06C
  lda #$FF
  sta a:$02D3
  lda #$80
  sta a:$2115
  rep #$20
  .a16
  lda #$0800
  sta a:$2116
  lda #$1801
  sta a:$4300
  lda #$2000
  sta a:$4302
  lda #$0600
  sta a:$4305
  ldx #$7F
  stx a:$4304
  ldx #$01
  stx a:$420B
  sep #$20
  .a8
  rts                        ; $D09C

; $20:D117: one tilemap row of the word $085C at the VRAM address in dp $46/$47 (high byte
; first), then the row counter dp $44.
at $D117
b20_D117:
  lda #$80
  sta a:$2115
  rep #$20
  .a16
  lda z:$46
  xba
  sta a:$2116
  ldx #$20
  lda #$085C
@row:                        ; $D129
  sta a:$2118
  dex
  bne @row
  sep #$20                   ; $D12F
  .a8
  dec z:$44
  bpl @next
  inc z:$43                  ; $D135
  rts
@next:                       ; $D138
  jsr a:$D2BE
  rts                        ; $D13B

; $20:D154: restarts the staged loader. One block of 17 cycles.
at $D154
b20_D154:
  inc z:$43
  lda #$80
  sta a:$02D3
  rts

; $20:D2BE: moves the VRAM address in dp $46/$47 on by 32 words, wrapping $14-$17 to $18.
at $D2BE
b20_D2BE:
  clc
  lda z:$47
  adc #$20
  sta z:$47
  lda z:$46
  adc #$00
  sta z:$46
  cmp #$14
  bcc @done
  cmp #$18                   ; $D2CF
  bcs @done
  lda #$18                   ; $D2D3
  sta z:$46
  lda z:$47
  and #$1F
  sta z:$47
@done:                       ; $D2DD
  rts


; ---- Game 4: the NMI handler ----

; IRQ setup: the next raster IRQ at line L, with NMI, vertical IRQ and auto-joypad on.
.macro irq_at line
  lda $4211
  lda #line
  sta $4209
  stz $420A
  stz $4207
  stz $4208
  lda #$A1
  sta $4200
  cli
.endmacro
; The dp $28 step: the upload buffer at $1600 emptied unless dp $28 asks to keep it.
.macro step28
  lda $28
  bne :+
  rep #$20
  .a16
  stz $1600
  lda #$FFFF
  sta $1602
  sep #$20
  .a8
: stz $28
.endmacro

at $F000
g4_20_F000:
  lda $4210
  lda $02
  pha
  lda #$80
  sta $2100
  stz $420C
  lda $021E
  sta $2101
  lda $0427
  beq @mode
  and #$7F
  tax
  lda $21CEC3,x
  sta $0100
  lda $21CECB,x
  sta $0101
@mode:
  lda $7E3955
  beq @byMode
  jmp @seq80
@byMode:
  lda $0100
  bne @nonZero
  jmp @seq0
@nonZero:
  cmp #$80
  bne :+
  jmp @seq80
: cmp #$40
  bne :+
  jmp @seq40
: cmp #$A0
  bne :+
  jmp @seqA0
: cmp #$20
  bne :+
  jmp @seq20
: cmp #$95
  bne @other
  jmp @seq95
@other:
  lands $F05E
  jsr $F651
  lda $0154
  bne @otherEnd
  lands $F066
  jsl $29E953
  lda $02BB
  beq @noScroll
  lands $F06F
  jsr $FF07
  stz $28
@noScroll:
  lands $F074
  jsl $29E8AB
  lands $F078
  jsl $29EA69
  step28
@otherEnd:
  lands $F08F
  jsr $F20B
  lands $F092
  jsr $FCC0
  irq_at $C0
@end:
  lands $F0AC
  lda $1C
  beq @counters
  lands $F0B0
  jsr $FB5F
  lands $F0B3
  jsl $22E103
@counters:
  dec $0154
  inc $15
  lda $16
  sta $2100
  lda $0293
  sta $420C
@sound:
  lands $F0C7
  jsl $22E677
  pla
  sta $02
  lands $F0CE
  rtl

@seq80:
  lands $F0CF
  jsr $F651
  lda $0154
  bne @end80
  lands $F0D7
  jsl $29EA32
  lands $F0DB
  jsl $29E9F8
  lands $F0DF
  jsl $29E8AB
  lands $F0E3
  jsl $29EA69
  step28
@end80:
  lands $F0FA
  jsr $F20B
  lands $F0FD
  jsr $FBC6
  irq_at $C0
  jmp @end

@seq0:
  lands $F11A
  jsr $F651
  ; Four bytes whose effect the handler's documentation does not give.
  nop
  nop
  nop
  nop
  lands $F121
  jsr $F20B
  lands $F124
  jsr $FCC0
  irq_at $C0
  jmp @end

@seqA0:
  lands $F141
  jsr $F651
  lda $0154
  bne @endA0
  lands $F149
  jsl $29E953
  lands $F14D
  jsl $29E9A3
  lands $F151
  jsl $29E8AB
  lands $F155
  jsl $29EA69
  step28
@endA0:
  lands $F16C
  jsr $F20B
  lands $F16F
  jsr $FBC6
  irq_at $A0
  jmp @end

@seq20:
  lands $F18C
  jsr $F651
  lda $0154
  bne @end20
  lda $C2
  beq @list20
  lands $F198
  jsr $CF66
  bra @end20
@list20:
  lands $F19D
  jsl $29E8AB
  step28
@end20:
  lands $F1B4
  jsr $CFD9
  lands $F1B7
  jsr $F20B
  lands $F1BA
  jsr $FBC6
  jmp @end

@seq95:
  lands $F1C0
  jsr $F651
  lda $0154
  bne @end95
  lands $F1C8
  jsl $29E953
  lands $F1CC
  jsl $29E9A3
  lands $F1D0
  jsl $29E8AB
  lands $F1D4
  jsl $29EA69
  step28
@end95:
  lands $F1EB
  jsr $F20B
  lands $F1EE
  jsr $FCC0
  irq_at $91
  lands $F208
  jmp @end

; $20:F20B: the window, colour-math, screen and mode registers from $0200-$020D, through D = $2100.
; One block of 122 cycles.
at $F20B
  phd
  lda #$21
  xba
  lda #$00
  tcd
  lda a:$0200
  sta z:$23                  ; W12SEL
  lda a:$0201
  sta z:$24                  ; W34SEL
  lda a:$0202
  sta z:$25                  ; WOBJSEL
  lda a:$0203
  sta z:$30                  ; CGWSEL
  lda a:$0204
  sta z:$31                  ; CGADSUB
  lda a:$0205
  sta z:$32                  ; COLDATA, three writes
  lda a:$0206
  sta z:$32
  lda a:$0207
  sta z:$32
  lda a:$0208
  sta z:$2C                  ; TM
  lda a:$0209
  sta z:$2D                  ; TS
  lda a:$020A
  sta z:$2E                  ; TMW
  lda a:$020B
  sta z:$2F                  ; TSW
  lda a:$020D
  sta z:$06                  ; MOSAIC
  lda a:$020C
  sta z:$05                  ; BGMODE
  pld
  rts                        ; $F259

at $F25A
@seq40:
  jsr $F64D
  lda $2282BB
  sta $36
  lda $2282BC
  sta $37
  lda $2282BD
  sta $38
  lands $F26F
  jsl $29E8AB
  stz $28
  rep #$20
  .a16
  stz $1600
  lda #$FFFF
  sta $1602
  sep #$20
  .a8
  lands $F282
  jsr $F20B
  lda $0210
  sta $210D
  lda $0211
  sta $210D
  lda $0216
  sta $210E
  lda $0217
  sta $210E
  lda $0212
  sta $210F
  lda $0213
  sta $210F
  lda $0218
  sta $2110
  lda $0219
  sta $2110
  irq_at $28
  ; The feedback shift register: bit 1 of $0782 XOR bit 1 of $0783 enters at the top.
  lda $0782
  eor $0783
  lsr a
  lsr a
  ror $0782
  ror $0783
  ; Fifteen bytes whose effect the handler's documentation does not give.
  lands $F2DA
  .repeat 15
    nop
  .endrepeat
  lands $F2E9
  jsr $FB5F
  lands $F2EC
  jsl $239953
  inc $15
  lda $16
  sta $2100
  lda $0293
  sta $420C
  lands $F2FD
  jsl $29EAA5
  lands $F301
  jmp @sound

; ---- Game 4: the IRQ handler ----

; Waits for horizontal blank (HVBJOY bit 6); each pass is a block of its own.
.macro hblank
: lda $4212
  and #$40
  beq :-
.endmacro
; The later splits' screen: BGMODE and TM from their shadows, BG1HOFS = $0100, BG1VOFS again.
.macro main_screen
  lda $020E
  sta $05
  lda $020F
  sta $2C
  stz $0D
  lda #$01
  sta $0D
  lda $0216
  sta $0E
  lda $0217
  sta $0E
.endmacro

  lands $F304
g4_20_F304:
  lda $4211
  bmi @pending
  jmp @done
@pending:
  rep #$20
  .a16
  lda #$2100
  tcd
  sep #$20
  .a8
  lda $0101
  cmp #$80
  bne :+
  jmp @done
: cmp #$40
  bne :+
  jmp @m40
: cmp #$20
  bne :+
  jmp @done
: cmp #$60
  bne :+
  jmp @m60
: cmp #$A0
  bne :+
  jmp @mA0
: cmp #$55
  bne :+
  jmp @m55
: cmp #$75
  bne :+
  jmp @m75
: cmp #$95
  bne :+
  jmp @m95
: jmp @other
; Mode $A0: the top split as $40 without the screens; the later split adds colour math.
@mA0:
  lda $037C
  bne @laterA0
  jmp @m40
@laterA0:
  hblank
  main_screen

  hblank
  lda #$20
  sta $31
  stz $23
  stz $2F
  jmp @finish

  .res $F38E - *, $DB
@done:
  lands $F38E
  rtl

; Modes $55 and $75: BG1 scrolled by half the horizontal shadow ($75 also sets BG1VOFS).
@m55:
  lda $037C
  bne @toA0
  hblank
  bra @half
@toA0:
  jmp @laterA0
@m75:
  lda $037C
  bne @toA0
  hblank
  lda #$EF
  sta $0E
@half:
  rep #$20
  .a16
  lda $0210
  lsr a
  sep #$20
  .a8
  sta $0D
  xba
  sta $0D
  lda $4211
  lda #$C0
  sta $4209
  stz $420A
  stz $4207
  stz $4208
  inc $037C
  jmp @done

; Mode $40: the top split scrolls BG1 and may change the screens; the later split restores them.
@m40:
  lda $037C
  bne @later40
  hblank
  lda #$EF
  sta $0E
  stz $0E
  lda $0210
  sta $0D
  lda $0211
  sta $0D
  lda $4211
  lda #$C0
  sta $4209
  stz $420A
  stz $4207
  stz $4208
  lda $0101
  cmp #$40
  bne @count40
  lda $0727
  cmp #$07
  bne @count40
  lda $7E3977
  bne @count40
  hblank
  lda $0208
  and #$0F
  sta $2C
  lda $0209
  ora #$10
  sta $2D
@count40:
  inc $037C
  jmp @done
@later40:
  hblank
  main_screen
@finish:
  stz $037C
  inc $021C
  jmp @done

; Mode $60: line by line scroll from the pairs at $1000.
@m60:
  lda $037C
  cmp #$03
  bne @step60
  jmp @later40
@step60:
  hblank
  lda $0216
  sta $0E
  lda $0217
  sta $0E
  ldx $037C
  lda $1000,x
  sta $0D
  lda $1003,x
  sta $0D
  lda $4211
  lda $21CEE4,x
  sta $4209
  stz $420A
  stz $4207
  stz $4208
  inc $037C
  jmp @done

; Mode $95: four splits from the pairs at $0357, then the main screen with colour math.
@m95:
  ldx $037C
  cpx #$08
  bcs @last95
  inx
  inx
  stx $037C
  dex
  dex
  hblank
  lda $0357,x
  sta $0D
  lda $0358,x
  sta $0D
  lda $4211
  lda $21CEE8,x
  sta $4209
  stz $420A
  stz $4207
  stz $4208
  jmp @done
@last95:
  hblank
  lda #$01
  sta $0D
  lda $020E
  sta $05
  lda $020F
  sta $2C
  lda #$20
  sta $31
  stz $24
  stz $2F
  jmp @finish

; Any other mode: blank, clear the windows, restore the screen, then the brightness.
@other:
  lda $0425
  hblank
  lda #$80
  sta $00
  stz $420C
  stz $23
  stz $24
  stz $2F
  hblank
  main_screen
  lda #$20
  sta $31
  hblank
  lda $0016
  sta $00
  inc $021C
  jmp @done
  .assert * <= $F566, error, "the IRQ handler runs past $F565"


; One buffered transfer of $20:F651 (A 16-bit, D = $4300): the VRAM word address in request, the
; size in size (or $0200 where that is 0), from bank $7F at source; the request is then cleared.
.macro buffered request, size, source
  rep #$20
  .a16
  lda f:request
  beq :+
  bmi :+                     ; past VRAM: left for a later frame
  sta a:$2116
  .if size = 0
    lda #$0200
  .else
    lda f:size
  .endif
  sta z:$05
  lda #source
  sta z:$02
  ldx #$7F
  stx z:$04
  ldx #$01
  stx a:$420B
  lda #$0000
  sta f:request
:
.endmacro

; One tile animation upload of $20:F651 (A 8-bit, D = $4300): when the cell is non-zero, size bytes
; to VRAM word address vram from bank src (a negative cell pauses it), at the word of the table $21:CA2C selected by the frame
; counter (its low two bits) and first.
.macro animate cell, counter, first, src, vram, size
  .a8
  lda a:cell
  beq :+
  bmi :+                     ; paused
  lda a:counter
  and #$03
  asl a
  tax
  rep #$20
  .a16
  lda f:$21CA2C + 2 * first,x
  sta z:$02
  lda #vram
  sta a:$2116
  lda #size
  sta z:$05
  sep #$20
  .a8
  lda #src
  sta z:$04
  lda #$01
  sta a:$420B
:
.endmacro

; $20:F64D: saves D and runs the shared tail.
at $F64D
b20_F64D:
  phd
  jmp a:$F94C

; $20:F651: the V-blank transfer routine. DB = $21 and D = $4300, so that direct-page operands
; address DMA channels 0 and 1.
at $F651
b20_F651:
  phd                        ; D below DB: the shared tail ends with PLD
  phb
  lda #$21
  pha
  plb
  pea $4300
  pld
  lda #$80
  sta a:$2115                ; VMAIN
  rep #$20
  .a16
  lda #$1801
  sta z:$00                  ; DMAP0/BBAD0
  sep #$20
  .a8
  lda a:$0238                ; twelve 64-byte blocks from the bank in $0238
  beq @buffered
  sta z:$04
  rep #$20
  .a16
  lda #$6000
  sta a:$2116
  ldx #$00
@block:
  lda a:$0220,x
  sta z:$02
  lda #$0040
  sta z:$05
  ldy #$01
  sty a:$420B
  inx
  inx
  cpx #$18
  bne @block
  sep #$20
  .a8
  stz a:$0238
@buffered:
  ; Up to three buffered transfers from bank $7F, each requested by its VRAM word address.
  buffered $7F3004, $7F3006, $3010
  buffered $7F3008, 0, $3800
  buffered $7F300A, 0, $3C00
  sep #$20
  .a8
  bit a:$02D1                ; fill VRAM from word address $5000 with $21FF
  bpl @palette_area
  rep #$20
  .a16
  lda #$21FF
  sta f:$000002
  lda #$5000
  sta a:$2116
  lda #$1808                 ; fixed source, into VMDATAL
  sta z:$00
  lda #$0002
  sta z:$02
  stz z:$04
  lda #$0300
  sta z:$05
  sep #$20
  .a8
  stz a:$2115                ; VMAIN = 0: the low bytes
  lda #$01
  sta a:$420B
  rep #$20
  .a16
  lda #$5000
  sta a:$2116
  lda #$1908                 ; fixed source, into VMDATAH
  sta z:$00
  lda #$0003
  sta z:$02
  lda #$0300
  sta z:$05
  sep #$20
  .a8
  lda #$80
  sta a:$2115                ; VMAIN = $80: the high bytes
  lda #$01
  sta a:$420B
  sta a:$02D1
  rep #$20
  .a16
  lda #$1801
  sta z:$00
  sep #$20
  .a8
@palette_area:
  rep #$20                   ; one block from $0240 in bank $0242, size $02CA
  .a16
  lda a:$023E
  beq @animations
  sta a:$2116
  lda a:$0240
  sta z:$02
  lda a:$02CA
  sta z:$05
  sep #$20
  .a8
  lda a:$0242
  sta z:$04
  lda #$01
  sta a:$420B
  stz a:$023E
  stz a:$023F
  ; The tile animation uploads, each selected by its own cell, the source from the table of its
  ; frame counter.
@animations:
  sep #$20
  .a8
  animate $02D3, $02B1, 0, $41, $2980, $0080
  animate $1EBF, $02B1, 4, $43, $2DC0, $0080
  animate $0727, $02B2, 8, $46, $60C0, $0100
  animate $02D7, $02B2, 12, $47, $5A00, $0100
  animate $07BC, $02C0, 0, $38, $2A00, $0040
  animate $0567, $02C0, 4, $41, $2B00, $0040
  animate $0243, $02C0, 8, $43, $2C00, $0040
  animate $02BF, $02C0, 12, $46, $2D00, $0040
  lda a:$02C0                ; the last counter cycles through 0-3
  inc a
  cmp #$04
  bcc @counted
  lda #$00
@counted:
  sta a:$02C0
@palette:
  sep #$20
  .a8
  lda a:$1500                ; the palette on channel 1
  beq @tail
  stz a:$2121
  rep #$20
  .a16
  lda #$2200
  sta z:$10
  sep #$20
  .a8
  lda #$02
  sta a:$420B
  stz a:$1500
@tail:
  plb
  jmp a:$F94C

; The shared tail of $20:F64D and $20:F651: the high OAM table packed from $0A20-$0A9F, then the
; OAM upload by DMA channel 0.
at $F94C
b20_F94C:
  lda #$0A
  xba
  lda #$00
  tcd
  ldy #$1C
@pack:                       ; $F954
  tya
  asl a
  asl a
  tax
  .repeat 4, k
    lda z:$23 + 4 * k,x
    asl a
    asl a
    ora z:$22 + 4 * k,x
    asl a
    asl a
    ora z:$21 + 4 * k,x
    asl a
    asl a
    ora z:$20 + 4 * k,x
    sta a:$0A00 + k,y
  .endrepeat
  dey
  dey
  dey
  dey
  bpl @pack
  pea $4300                  ; $F9A2
  pld
  rep #$20
  .a16
  stz a:$2102                ; OAMADDL/H
  lda #$0400
  sta z:$00                  ; DMAP0/BBAD0: into OAMDATA
  lda #$0800
  sta z:$02
  lda #$0220
  sta z:$05
  sep #$20
  .a8
  stz z:$04
  lda #$01
  sta a:$420B
  pld
  rts                        ; $F9C4

; $20:FB5F: controller reading for two players, the pads chosen by save-RAM bytes $70:1FF4/6.
at $FB5F
b20_FB5F:
  stz a:$4016                ; JOYSER0
  lda f:$701FF4
  tax
  lda a:$4218,x
  sta z:$00
  sta z:$F4
  eor z:$FC
  and z:$F4
  sta z:$F8
  lda z:$F4
  sta z:$FC
  lda a:$4219,x
  sta z:$01
  sta z:$F2
  eor z:$FA
  and z:$F2
  sta z:$F6
  lda z:$F2
  sta z:$FA
  lda f:$701FF6
  tax
  lda a:$4218,x
  sta z:$00
  sta z:$F5
  eor z:$FD
  and z:$F5
  sta z:$F9
  lda z:$F5
  sta z:$FD
  lda a:$4219,x
  sta z:$01
  sta z:$F3
  eor z:$FB
  and z:$F3
  sta z:$F7
  lda z:$F3
  sta z:$FB
  lda z:$F3
  sta z:$17
  lda z:$F7
  sta z:$18
  lda a:$0726
  bne @done
  lda z:$F2                  ; $FBBD
  sta z:$17
  lda z:$F6
  sta z:$18
@done:                       ; $FBC5
  rts

; $20:FBC6: the scroll registers of the scenes that use it. BG1 and BG2 from their shadows, then
; BG3 by the mode byte $0100: $08 and $09 scroll it horizontally by an eighth or a quarter of the
; BG1 scroll, $20 vertically by a fixed value or one derived from $0216 and kept in $02CC. $02C3
; keeps the BG3 horizontal value derived from BG1 in every mode.
at $FBC6
b20_FBC6:
  lda a:$0210
  sta a:$210D                ; BG1HOFS
  lda a:$0211
  sta a:$210D
  lda a:$0216
  sta a:$210E                ; BG1VOFS
  lda a:$0217
  sta a:$210E
  lda a:$0212
  sta a:$210F                ; BG2HOFS
  lda a:$0213
  sta a:$210F
  lda a:$0218
  sta a:$2110                ; BG2VOFS
  lda a:$0219
  sta a:$2110
  lda a:$0100
  eor #$0B                   ; $08 -> 3, $09 -> 2: the halvings of the BG1 scroll
  tax
  dec a
  dec a
  lsr a                      ; 0 for $08 and $09 alone; the carry set for $08
  lands $FBFF
  beq @bg3h
  lands $FC01                ; every other mode
  ldy a:$0100
  lands $FC04
  lda a:$02BF
  cpy #$20
  bne @other
  lands $FC0B                ; $20: $02BF = 0 takes a fixed value, $02C1 which one
  ldx a:$02C1
  cmp #$00
  beq @fixed
  lands $FC12                ; derived: half the BG1 vertical scroll, unless $02C1 keeps $02CC
  rep #$20
  .a16
  lda a:$0216
  lsr a
  sta a:$02C3
  lda a:$02CC
  cpx #$00
  bne @write20
  lands $FC22
  lda a:$02C3
  sta a:$02CC
  bra @write20
  nop
  nop
@fixed:                      ; $02C1 the high byte, 0 the low byte
  lands $FC2C
  .a8
  txa
  xba
  lda #$00
  rep #$20
  .a16
  .repeat 11
    nop
  .endrepeat
@write20:
  lands $FC3D
  .repeat 8
    nop
  .endrepeat
  jmp a:@vofs20
@other:
  lands $FC48
  nop
  jmp a:@leave
@m09:                        ; $09: a quarter of the BG1 scroll, BG3VOFS from $0218/$0219 plus $11
  lands $FC4C
  .a16
  lda a:$0210
  lsr a
  lsr a
  sta a:$02C3
  sep #$20
  .a8
  sta a:$2111                ; BG3HOFS
  xba
  sta a:$2111
  clc
  lda a:$0218
  adc #$11
  sta a:$2112                ; BG3VOFS
  lda a:$0219
  adc #$00
  sta a:$2112
  .repeat 13
    nop
  .endrepeat
  lands $FC7B
  rts
@bg3h:                       ; $08 and $09: the scroll arithmetic is 16-bit
  lands $FC7C
  rep #$20
  .a16
  bcc @m09
  lands $FC80                ; $08: an eighth of the BG1 scroll, BG3VOFS = $0017
  lda a:$0210
  lsr a
  lsr a
  lsr a
  sta a:$02C3
  sep #$20
  .a8
  sta a:$2111                ; BG3HOFS
  xba
  sta a:$2111
  lda #$17
  sta a:$2112                ; BG3VOFS
  stz a:$2112
  .repeat 12
    nop
  .endrepeat
  lands $FCA6
  rts
@vofs20:
  lands $FCA7
  .a16
  sep #$20
  .a8
  sta a:$2112                ; BG3VOFS
  xba
  sta a:$2112
  nop
  nop
  nop
@leave:
  lands $FCB3
  rep #$20
  .a16
  lda a:$0210
  lsr a
  lsr a
  sta a:$02C3
  sep #$20
  .a8
  rts                        ; $FCBF

; $20:FCC0: the scroll registers of the other scenes.
at $FCC0
b20_FCC0:
  lda a:$0210
  sta a:$210D                ; BG1HOFS
  lda a:$0211
  sta a:$210D
  clc
  lda a:$0216
  adc a:$1CF2
  sta z:$02
  sta a:$210E                ; BG1VOFS
  lda a:$0217
  adc #$00
  sta z:$03
  sta a:$210E
  lda a:$0350                ; the stepped layer (through $20:FF4B) or the others
  beq @plain
  lands $FCE7
  lda a:$037A                ; BG2 or BG3
  beq @bg2step
  jmp a:@bg3step
@bg2step:
  nop_to $FCF6
  lands $FCF6
  jsr $FF4B
  lda a:$0353
  sta a:$210F                ; BG2HOFS
  lda a:$0354
  sta a:$210F
  lda #$3F
  sta a:$2110                ; BG2VOFS = $003F
  stz a:$2110
  ldx a:$02C1
  beq @bg2done
  lda z:$9C
  beq @bg2done
  lda a:$021A
  sta a:$2112                ; BG3VOFS
  lda a:$021B
  sta a:$2112
@bg2done:
  nop_to $FD25
  rts
@plain:                      ; $02BF: the shadows or the values derived from the BG1 scroll
  lands $FD26
  lda a:$02BF
  beq @shadows
  jmp a:@derived
@shadows:
  lda a:$037A
  bne @shadowH3
  lda a:$0212
  sta a:$210F                ; BG2HOFS
  lda a:$0213
  sta a:$210F
  lda a:$0218
  sta a:$2110                ; BG2VOFS
  lda a:$0219
  sta a:$2110
@shadowH3:
  lda a:$02C1
  bne @shadowV3
  lda a:$0214
  sta a:$2111                ; BG3HOFS
  lda a:$0215
  sta a:$2111
@shadowV3:
  lda z:$9C
  beq @shadowV
  lda a:$021A
  sta a:$2112                ; BG3VOFS
  lda a:$021B
  sta a:$2112
@shadowV:
  nop_to $FDCC
  rts
@derived:
  lands $FDCD
  lda a:$02C1
  beq @derivedH
  jmp a:@derived2
@derivedH:                   ; BG2 horizontal from $02C3/$02C4
  lda a:$02C3
  sta a:$210F
  lda a:$02C4
  sta a:$210F
  lda a:$037A
  bne @derivedV
  lda a:$02CC
  sta a:$2110                ; BG2VOFS
  lda a:$02CD
  sta a:$2110
@derivedV:
  lda z:$9C
  beq @derivedHV
  lda a:$02CE
  sta a:$2112
  lda a:$02CF
  sta a:$2112
@derivedHV:
  nop_to $FE4A
  rts
@derived2:
  lands $FE4B
  lda z:$9C
  beq @derived3
  lda a:$037A
  beq @derived2done
  lda a:$02C3
  sta a:$2111                ; BG3HOFS
  lda a:$02C4
  sta a:$2111
@derived2done:
  nop_to $FE85
  rts
@derived3:
  lands $FE86
  lda a:$02C1
  beq @derived3done
  lda a:$02CE
  sta a:$2112                ; BG3VOFS
  lda a:$02CF
  sta a:$2112
@derived3done:
  nop_to $FEAA
  rts
@bg3step:
  lands $FEAB
  lda a:$02BF
  beq @bg3go
  lda a:$0214
  nop_to $FEB8
@bg3go:
  lands $FEB8
  jsr $FF4B
  lda a:$0353
  sta a:$2111                ; BG3HOFS
  lda a:$0354
  sta a:$2111
  lda z:$9C
  bne @bg3last
  nop_to $FEED
  rts
@bg3last:
  lands $FEEE
  lda a:$037A
  beq @bg3lastDone
  lda a:$021A
  sta a:$2112                ; BG3VOFS
  lda a:$021B
  sta a:$2112
@bg3lastDone:
  nop_to $FF06
  rts

; $20:FF07: 1024 bytes from $7F:A000 to VRAM $0400 or $0480 by the scroll's bit.
at $FF07
b20_FF07:
  clc
  lda a:$0210
  adc #$10
  sta a:$0210
  lda a:$0211
  adc #$00
  sta a:$0211
  lsr a                      ; bit 0 of the sum into the carry
  lda #$80
  sta a:$2115
  ldx #$7F
  stx a:$4304
  ldx #$01
  nop
  rep #$20
  .a16
  lda #$1801
  sta a:$4300
  lda #$A000
  sta a:$4302
  lda #$0400
  sta a:$4305
  bcc @to
  lda #$0480                 ; $FF3C
@to:                         ; $FF3F
  sta a:$2116
  stx a:$420B
  sep #$20
  .a8
  stz a:$02BB
  rts                        ; $FF4A

; $20:FF4B: adds the signed 4.4 value in $0351 to the 24-bit value $0354:$0353.$0352.
at $FF4B
b20_FF4B:
  ldx a:$0351
  txa
  asl a
  asl a
  asl a
  asl a
  clc
  adc a:$0352
  sta a:$0352
  php
  txa
  lsr a
  lsr a
  lsr a
  lsr a
  ldy #$00
  bit a:$0351
  bpl @add
  ora #$F0                   ; $FF67
  dey
@add:                        ; $FF6A
  plp
  adc a:$0353
  sta a:$0353
  tya
  adc a:$0354
  sta a:$0354
  rts                        ; $FF78
