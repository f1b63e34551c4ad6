; Bank $29: game 4's V-blank uploads into VRAM (four fixed DMA strips, the upload-list
; interpreter, the 2x2 tilemap block), the status-bar builder with the five routines that prepare
; its tiles, and the pair that updates $101B-$101D. Every routine is entered with m = x = 1.
.segment "BANK29"
.org $8000
.p816
.smart -

; ---- $101B-$101D ----
at $E24A
g4_29_E24A:
  .a8
  .i8
  lda #$04
  sta $101D
  sta $101C
  inc $101B
  lands $E255
  rts

at $E26B
g4_29_E26B:
  .a8
  .i8
  lda $101E
  bne @done
  lands $E270
  jsr $E24A
@done:
  lands $E273
  rtl

; ---- status-bar tiles ----

; Countdown $05EE-$05F0 (three decimal digits) with the sub-counter $05F1, then its digit tiles.
at $E5FE
g4_29_E5FE:
  .a8
  .i8
  lda $070A
  beq @show
  lands $E603
  cmp #$07
  beq @show
  lands $E607
  cmp #$0F
  bcs @show
  lands $E60B
  lda $05F3
  and #$7F
  ora $058C
  bne @show
  lands $E615
  dec $05F1
  bpl @show
  lands $E61A
  lda #$28
  sta $05F1
  dec $05F0
  bpl @check
  lands $E624
  lda #$09
  sta $05F0
  dec $05EF
  bpl @check
  lands $E62E
  sta $05EF
  dec $05EE
  bpl @check
  lands $E636
  lda #$00
  sta $05EE
  sta $05EF
  sta $05F0
@check:
  lands $E641
  lda $05EE
  cmp #$01
  bne @show
  lands $E648
  lda $05EF
  ora $05F0
  bne @show
  lands $E650
  lda #$FF
  sta $1200
@show:
  lands $E655
  ldx #$02
@digit:
  lands $E657
  lda $05EE,x
  ora #$90
  sta $1F52,x
  dex
  bpl @digit
  lands $E662
  rts

; The selected player's two-digit counter at $0736 + [$0726], kept at 98 at most, shown plus one.
at $E6AA
g4_29_E6AA:
  .a8
  .i8
  ldy #$00
  ldx $0726
  lda $0736,x
  cmp #$FF
  bne @count
  lands $E6B6
  lda #$90
  bra @units
@count:
  lands $E6BA
  cmp #$63
  bmi @shown
  lands $E6BE
  lda #$62
  sta $0736,x
@shown:
  lands $E6C3
  inc a
@tens:
  lands $E6C4
  cmp #$0A
  bmi @digit
  lands $E6C8
  sec
  sbc #$0A
  iny
  bra @tens
@digit:
  lands $E6CE
  ora #$90
@units:
  lands $E6D0
  sta $1F4B
  tya
  bne @high
  lands $E6D6
  lda #$AD
  bra @store
@high:
  lands $E6DA
  ora #$90
@store:
  lands $E6DC
  sta $1F4A
  lands $E6DF
  rts

; The player's sub-counter ($1DA2 or $1DC5) plus $0422, wrapping past 100 into the counter above.
at $E6E0
g4_29_E6E0:
  .a8
  .i8
  lda #$22
  ldx $0726
  beq @other
  lands $E6E7
  clc
  adc #$23
@other:
  lands $E6EA
  tax
  lda $1D80,x
  clc
  adc $0422
  sta $1D80,x
  ldy #$00
  cmp #$64
  bcc @tens
  lands $E6FB
  sec
  sbc #$64
  sta $1D80,x
  ldx $0726
  inc $0736,x
  lda #$05
  sta $1203
@tens:
  lands $E70C
  cmp #$0A
  bmi @units
  lands $E710
  sec
  sbc #$0A
  iny
  bra @tens
@units:
  lands $E716
  ora #$90
  sta $1F49
  ldx $1600
  tya
  bne @high
  lands $E721
  lda #$AD
  bra @store
@high:
  lands $E725
  ora #$90
@store:
  lands $E727
  sta $1F48
  lda #$00
  sta $0422
  lands $E72F
  rts

; The six-digit decimal value $0715-$0717 plus $069D:$069C, cut into digits by subtracting the
; powers of ten of the tables at $21:F000/$F006/$F00C.
at $E7AA
g4_29_E7AA:
  .a8
  .i8
  clc
  lda $0717
  adc $069C
  sta $0717
  sta $00
  lda $0716
  adc $069D
  sta $0716
  sta $01
  lda $0715
  adc #$00
  sta $0715
  sta $02
  ldx #$05
  ldy #$00
@subtract:
  lands $E7CF
  sec
  lda $00
  sbc $21F00C,x
  sta $00
  lda $01
  sbc $21F006,x
  sta $01
  lda $02
  sbc $21F000,x
  sta $02
  bcc @undo
  lands $E7EA
  inc $069E
  bra @subtract
@undo:
  lands $E7EF
  clc
  lda $00
  adc $21F00C,x
  sta $00
  lda $01
  adc $21F006,x
  sta $01
  lda $02
  adc $21F000,x
  sta $02
  lda #$90
  ora $069E
  sta $1F4C,y
  lda #$00
  sta $069E
  iny
  dex
  bpl @subtract
  lands $E819
  lda $1F4C
  cmp #$9A
  bcc @done
  lands $E820
  ldx #$02
@limit:
  lands $E822
  lda $F012,x
  sta $0715,x
  dex
  bpl @limit
  lands $E82B
  ldx #$05
  lda #$99
@nines:
  lands $E82F
  sta $1F4C,x
  dex
  bpl @nines
@done:
  lands $E835
  stz $069C
  stz $069D
  lands $E83B
  rtl

; The pip row from the bits of $0413 and the two-tile symbol, blinking while bit 6 is set.
at $E86A
g4_29_E86A:
  .a8
  .i8
  ldx #$00
  lda #$01
  sta $0E
@pip:
  lands $E870
  ldy #$9E
  lda $0413
  and $0E
  bne @set
  lands $E879
  iny
@set:
  lands $E87A
  tya
  sta $1F40,x
  inx
  asl $0E
  lda $0E
  cmp #$40
  bne @pip
  lands $E887
  lda #$8C
  sta $1F46
  ldy #$8D
  lda $0413
  and #$40
  beq @second
  lands $E895
  dec $0714
  lda $0714
  and #$08
  bne @second
  lands $E89F
  lda #$8E
  sta $1F46
  ldy #$8F
@second:
  lands $E8A6
  tya
  sta $1F47
  lands $E8AA
  rts

; ---- V-blank uploads ----

; The VRAM upload list at [dp $36]: 4-byte headers (big-endian word address with the end bit,
; step and fill bits, 14-bit length), data inline; DMA channel 1 for every entry.
at $E8AB
g4_29_E8AB:
  .a8
  .i8
  lda $38
  sta $4314
  rep #$10
  .i16
  ldy #$0000
  lda [$36],y
  bpl @first
  lands $E8B9
  sep #$10
  .i8
  lands $E8BB
  rtl
  .i16
@first:
  lands $E8BC
  stz $06
@entry:
  lands $E8BE
  sta $04
  iny
  lda [$36],y
  sta $03
  iny
  lda [$36],y
  rol a
  lda #$00
  rol a
  sta $07
  lda [$36],y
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
  lda [$36],y
  xba
  and #$3FFF
  inc a
  sta $4315
  tax
  iny
  iny
  tya
  clc
  adc $36
  sta $4312
  lda $05
  beq @move
  lands $E900
  ; Fill: the low bytes of the words from the data's first byte, then the high bytes from its
  ; second, each through a fixed source.
  txa
  inc a
  lsr a
  sta $4315
  tax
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
  tya
  clc
  adc $36
  inc a
  sta $4312
  lda $03
  sta $2116
  txa
  sta $4315
  lda #$0002
  tax
@move:
  lands $E934
  stx $03
  tya
  clc
  adc $03
  tay
  sep #$20
  .a8
  lda $07
  ora #$80
  sta $2115
  lda #$02
  sta $420B
  lda [$36],y
  bmi @end
  lands $E94D
  jmp @entry
@end:
  lands $E950
  sep #$10
  .i8
  lands $E952
  rtl

; Column strip from low RAM: 64 bytes from $0382, then 44 bytes from $03C2 $0800 words further.
at $E953
g4_29_E953:
  .a8
  .i8
  lda $0380
  bmi @done
  lands $E958
  rep #$20
  .a16
  lda $0380
  xba
  sta $2116
  ldx #$81
  stx $2115
  lda #$1801
  sta $4300
  lda #$0382
  sta $4302
  ldx #$00
  stx $4304
  lda #$0040
  sta $4305
  ldx #$01
  stx $420B
  lda $0380
  xba
  ora #$0800
  sta $2116
  lda #$03C2
  sta $4302
  lda #$002C
  sta $4305
  stx $420B
  sep #$20
  .a8
  lda #$FF
  sta $0380
@done:
  lands $E9A2
  rtl

; Column strip from bank $7F: the same with the request at $7F:2000.
at $E9A3
g4_29_E9A3:
  .a8
  .i8
  lda $7F2000
  bmi @done
  lands $E9A9
  ldx #$81
  stx $2115
  rep #$20
  .a16
  lda $7F2000
  xba
  sta $2116
  lda #$1801
  sta $4300
  lda #$2002
  sta $4302
  ldx #$7F
  stx $4304
  lda #$0040
  sta $4305
  ldx #$01
  stx $420B
  lda $7F2000
  xba
  clc
  adc #$0800
  sta $2116
  lda #$2042
  sta $4302
  lda #$002C
  sta $4305
  stx $420B
  sep #$20
  .a8
  lda #$FF
  sta $7F2000
@done:
  lands $E9F7
  rtl

; Row strip from bank $7F: 64 bytes from $7F:2002.
at $E9F8
g4_29_E9F8:
  .a8
  .i8
  lda $7F2000
  bmi @done
  lands $E9FE
  ldx #$80
  stx $2115
  rep #$20
  .a16
  lda $7F2000
  xba
  sta $2116
  lda #$1801
  sta $4300
  lda #$2002
  sta $4302
  ldx #$7F
  stx $4304
  lda #$0040
  sta $4305
  ldx #$01
  stx $420B
  sep #$20
  .a8
  lda #$FF
  sta $7F2000
@done:
  lands $EA31
  rtl

; Row strip from low RAM: 64 bytes from $0382.
at $EA32
g4_29_EA32:
  .a8
  .i8
  lda $0380
  bmi done_EA68
  lands $EA37
  ldx #$80
  stx $2115
  rep #$20
  .a16
  lda $0380
  xba
  sta $2116
  lda #$1801
  sta $4300
  lda #$0382
  sta $4302
  ldx #$00
  stx $4304
  lda #$0040
  sta $4305
  ldx #$01
  stx $420B
  sep #$20
  .a8
  lda #$FF
  sta $0380
done_EA68:
  lands $EA68
  rtl

; The 2x2 block of tilemap words through the data port; the second row's address changes only
; its low byte.
  lands $EA69
g4_29_EA69:
  .a8
  .i8
  lda $036C
  bmi done_EA68
  lands $EA6E
  ldx #$80
  stx $2115
  sta $2117
  lda $036D
  sta $2116
  clc
  adc #$20
  tax
  rep #$20
  .a16
  lda $036E
  sta $2118
  lda $0370
  sta $2118
  stx $2116
  lda $0372
  sta $2118
  lda $0374
  sta $2118
  sep #$20
  .a8
  lda #$FF
  sta $036C
  lands $EAA4
  rtl

; ---- the status bar ----

; Prepares the tiles, then queues the bar as an entry of the upload list at $1602 (write index
; $1600): on every call while the list holds entries, on every second call while it is empty.
at $EAA5
g4_29_EAA5:
  .a8
  .i8
  jsr $E86A
  lands $EAA8
  jsr $E6E0
  lands $EAAB
  jsr $E6AA
  lands $EAAE
  jsl $29E7AA
  lands $EAB2
  jsr $E5FE
  lands $EAB5
  ldx #$00
  ldy $1600
  beq @empty
  lands $EABC
  txa
  sta $7E3954
  bra @copy
@empty:
  lands $EAC3
  lda $7E3954
  inc a
  sta $7E3954
  and #$01
  bne @copy
  lands $EAD0
  lda #$00
  sta $7E3954
  lands $EAD6
  rtl
@copy:
  lands $EAD7
  lda $21F02A,x
  sta $1602,y
  iny
  inx
  cpx #$3F
  bne @copy
  lands $EAE4
  ldy $1600
  ldx #$00
@pips:
  lands $EAE9
  lda $1F40,x
  sta $1606,y
  iny
  iny
  inx
  cpx #$08
  bne @pips
  lands $EAF6
  ldy $1600
  lda $1F48
  sta $161A,y
  lda $1F49
  sta $161C,y
  ldy $1600
  lda $1F4A
  sta $1622,y
  lda $1F4B
  sta $1624,y
  ldy $1600
  ldx #$00
@value:
  lands $EB19
  lda $1F4C,x
  sta $1628,y
  iny
  iny
  inx
  cpx #$06
  bne @value
  lands $EB26
  ldy $1600
  ldx #$00
@countdown:
  lands $EB2B
  lda $1F52,x
  sta $163A,y
  iny
  iny
  inx
  cpx #$03
  bne @countdown
  lands $EB38
  lda $1600
  clc
  adc #$3E
  sta $1600
  lands $EB41
  rtl
