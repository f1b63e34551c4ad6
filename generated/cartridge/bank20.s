; Bank $20: game 4's interrupt handlers (the shell's slot routines call $8003 and $8006 by JSL).
; The routines of this bank that the handlers call are reconstructed on their own.
.segment "BANK20"
.org $8000
.p816
.smart -

; ---- Game 4: the interrupt handlers' entries ----
at $8003
  .a8
  .i8
  jmp $F000
at $8006
  jmp $F304

; ---- Routines of this bank that the handlers call: a bare return each (so that callers have
; somewhere to go) until they are reconstructed ----
at $CF66
  rts
at $CFD9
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
  ; Four bytes whose effect the handler's documentation does not give: the interpreter runs them
  ; (and the rest of this sequence).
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

; $F20B: the copy of $0200-$020D into the PPU, a routine of its own (a bare return until it is
; reconstructed).
at $F20B
  rts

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
  ; Fifteen bytes whose effect the handler's documentation does not give: the interpreter runs
  ; them (and the rest of this sequence).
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
  beq @done
  cmp #$40
  bne :+
  jmp @m40
: cmp #$20
  beq @done
  cmp #$60
  bne :+
  jmp @m60
: cmp #$A0
  bne :+
  jmp @mA0
: cmp #$55
  beq @m55
  cmp #$75
  beq @m75
  cmp #$95
  bne :+
  jmp @m95
: jmp @other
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

  .res $F38E - *, $DB
@done:
  lands $F38E
  rtl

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

; ---- Routines of this bank that the NMI handler calls: a bare return each until they are
; reconstructed ----
at $F64D
  rts
at $F651
  rts
at $FB5F
  rts
at $FBC6
  rts
at $FCC0
  rts
at $FF07
  rts
