; Bank $23: game 4's wheel sequence. A phase dispatcher ($997B) runs one of six phases through its
; jump table; the per-wheel steps move, stop, settle and compare three wheels; $9953 is the
; long-callable bridge of the NMI handler. Every routine is entered with m = x = 1. $9957, $9963
; and $9A3C are fixtures in place of cartridge code that runs only on the interpreter.
.segment "BANK23"
.org $8000
.p816
.smart -

at $9953
g4_23_9953:
  .a8
  .i8
  jsr $9957
  lands $9956
  rtl

; Fixture: the routine the bridge calls.
at $9957
g4_23_9957:
  inc $1A61
  rts

; Fixture: a routine that no compiled code calls.
at $9963
g4_23_9963:
  rts

at $996E
g4_23_996E:
  inc $100A
  lands $9971
  rts

at $9972
g4_23_9972:
  inc $1009
  lda #$00
  sta $1019
  lands $997A
  rts

; The phase dispatcher: the animation step of bank $2A first, then the phase's routine.
at $997B
g4_23_997B:
  jsl $2A8000
  lands $997F
  lda $100B
  asl a
  tax
  lands $9984
  jmp ($9987,x)
  lands $9987
  .word $9993, $99D5, $9B98, $9BB5, $9BCD, $9BE1

; Phase 0: the wheels at rest at their starting velocities.
  lands $9993
g4_23_9993:
  stz $100C
  stz $100D
  stz $100E
  stz $1FF9
  lda #$70
  sta $100F
  lda #$90
  sta $1010
  lda #$7F
  sta $1011
  stz $1A5F
  stz $1015
  stz $1016
  stz $1017
  stz $1000
  stz $1001
  stz $1002
  stz $1003
  stz $1004
  stz $1005
  lda #$30
  sta $1A60
  inc $100B
  lands $99D4
  rts

; Phase 1: the stop test, the stopping delays of the wheels one after the other, then every
; wheel's step.
  lands $99D5
g4_23_99D5:
  jsr $A4DC
  lands $99D8
  bcc @steps
  lands $99DA
  lda $100C
  bne @second
  lands $99DF
  inc $100C
  lda $0783
  and #$0F
  ora #$20
  sta $1012
  jmp @told
@second:
  lands $99EF
  lda $100D
  bne @third
  lands $99F4
  lda $100C
  cmp #$02
  bcc @steps
  lands $99FB
  inc $100D
  lda $0784
  and #$1F
  ora #$20
  sta $1013
  jmp @told
@third:
  lands $9A0B
  lda $100E
  bne @steps
  lands $9A10
  lda $100D
  cmp #$02
  bcc @steps
  lands $9A17
  inc $100E
  lda $0785
  and #$3F
  ora #$40
  sta $1014
@told:
  lands $9A24
  lda #$23
  sta $1203
@steps:
  lands $9A29
  ldx #$02
@wheel:
  lands $9A2B
  stx $19
  lda $1012,x
  beq @step
  lands $9A32
  dec $1012,x
@step:
  lands $9A35
  jsr $9A3C
  lands $9A38
  dex
  bpl @wheel
  lands $9A3B
  rts

; Fixture: the step of wheel X chosen by its state $100C+X (0 move, 1 delay, 2 deceleration, 3
; stop, 4 settling, 5 after the spin; any other state, such as the award display's position that
; a win leaves in $100C, nothing), called so that a step's two-level return comes back to the
; phase routine.
  lands $9A3C
g4_23_9A3C:
  jsr @select
@rest:
  rts
  .byte $DB
@select:
  lands $9A41
  lda $100C,x
  cmp #$06
  bcs @rest
  asl a
  phx
  tax
  jmp ($9D00,x)
  .byte $DB

; Wheel move: the position plus the 4.4 velocity; wheel 2 also feeds the accumulator and the
; sound divider.
  lands $9A4F
g4_23_9A4F:
  cpx #$02
  bne @move
  lands $9A53
  clc
  lda $1A5F
  adc $1A60
  sta $1A5F
  dec $02E0
  bpl @move
  lands $9A62
  lda #$06
  sta $02E0
  lda #$41
  sta $1200
@move:
  lands $9A6C
  jmp $9CC5

  lands $9A6F
g4_23_9A6F:
  lda $1012,x
  bne g4_23_9A4F
  lands $9A74
  inc $100C,x
  jmp $9A4F

  lands $9A7A
g4_23_9A7A:
  lda $100F,x
  clc
  adc #$3F
  cmp #$7F
  bcs @slow
  lands $9A84
  inc $100C,x
  jmp $9A4F
@slow:
  lands $9A8A
  cpx #$02
  bne @velocity
  lands $9A8E
  lda $1A60
  cmp #$11
  bcc @velocity
  lands $9A95
  dec $1A60
  lda $15
  and #$01
  bne @velocity
  lands $9A9E
  dec $1A60
@velocity:
  lands $9AA1
  lda $100F,x
  bpl @down
  lands $9AA6
  lda $100F,x
  clc
  adc #$04
  sta $100F,x
@down:
  lands $9AAF
  lda $100F,x
  sec
  sbc #$02
  sta $100F,x
  jmp $9A4F

  lands $9ABB
g4_23_9ABB:
  lda $1000,x
  and #$7C
  bne @move
  lands $9AC2
  lda #$3E
  sta $1203
  lda #$12
  sta $1012,x
  lda $1000,x
  clc
  adc #$20
  and #$80
  sta $1000,x
  lda $1003,x
  adc #$00
  sta $1003,x
  inc $100C,x
@move:
  lands $9AE2
  jmp $9A4F

; Settling: rocking while the countdown runs, then the stop index; wheel 2 compares the three
; stops with the table of wheel 0's stop.
  lands $9AE5
g4_23_9AE5:
  lda $1012,x
  bne @rock
  lands $9AEA
  lda $1000,x
  clc
  adc #$20
  and #$80
  sta $1000,x
  sta $00
  lda $1003,x
  adc #$00
  sta $1003,x
  asl $00
  rol a
  and #$03
  sta $1006,x
  cpx #$02
  bne @next
  lands $9B0B
  lda #$50
  sta $1014
  lda $1006
  asl a
  tax
  ldy #$01
@compare:
  lands $9B17
  lda $1007,y
  cmp $2199BB,x
  beq @matched
  lands $9B20
  cmp $2199BC,x
  bne @lost
@matched:
  lands $9B26
  dey
  bpl @compare
  lands $9B29
  ldx $1006
  lda $2199C3,x
  sta $1FF9
  lands $9B33
  jsl $2A810D
  lands $9B37
  lda #$07
  sta $1202
  lda #$60
  sta $02D8
  lda #$04
  sta $100B
  lda #$F0
  sta $100C
  stz $1012
  ldx $19
  pla
  pla
  lands $9B52
  rts
@lost:
  lands $9B53
  lda #$2A
  sta $1203
@next:
  lands $9B58
  ldx $19
  inc $100C,x
  lands $9B5D
  rts
@rock:
  lands $9B5E
  ldy #$10
  and #$04
  bne @direction
  lands $9B64
  ldy #$F0
@direction:
  lands $9B66
  tya
  sta $100F,x
  jmp $9A4F

; Wheel 2 after a spin without a win: a restart while restarts are left, else phase 2.
  lands $9B6D
g4_23_9B6D:
  cpx #$02
  bne @done
  lands $9B71
  lda $1012,x
  beq @stopped
@done:
  lands $9B76
  rts
@stopped:
  lands $9B77
  lda $1019
  beq @over
  lands $9B7C
  lda $17
  and #$D0
  beq @kept
  lands $9B82
  dec $1019
  lda #$00
  sta $100B
@kept:
  lands $9B8A
  rts
@over:
  lands $9B8B
  pla
  pla
g4_23_9B8D:
  lands $9B8D
  lda #$02
  sta $100B
  lda #$00
  sta $100C
  lands $9B97
  rts

; Phase 2: the status cells once, then the fade of dp $16 on every second pass.
  lands $9B98
g4_23_9B98:
  lda $100C
  bne @fade
  lands $9B9D
  inc $100C
  lands $9BA0
  jsl $29E26B
  lands $9BA4
  rts
@fade:
  lands $9BA5
  lda $15
  and #$01
  bne @done
  lands $9BAB
  dec $16
  lda $16
  bne @done
  lands $9BB1
  inc $100B
@done:
  lands $9BB4
  rts

; Phase 3: blank the screen and hand the next V-blank mode to the NMI handler.
  lands $9BB5
g4_23_9BB5:
  lda #$01
  sta $101E
  sta $14
  lda #$80
  sta $16
  lda #$C0
  sta f:$000100
  lda #$00
  sta f:$000427
  lands $9BCC
  rts

; Phase 4: the delay after a win.
  lands $9BCD
g4_23_9BCD:
  lda $02D8
  bne @wait
  lands $9BD2
  lda #$05
  sta $100B
  lands $9BD7
  rts
@wait:
  lands $9BD8
  dec $02D8
  lands $9BDB
  rts
; The left column's tile for award counts 1 to 5 (index 0 is the return above).
  .byte $40, $42, $44, $46, $48

; Phase 5: the award display rises, then pays one unit every 32 passes.
  lands $9BE1
g4_23_9BE1:
  lda $1012
  beq @rise
  lands $9BE6
  dec $1012
  bne @pay
  lands $9BEB
  jmp g4_23_9B8D
@pay:
  lands $9BEE
  lda $15
  and #$1F
  bne @show
  lands $9BF4
  lda $100D
  beq @show
  lands $9BF9
  lda #$A0
  sta $1012
  dec $100D
  lda #$05
  sta $1203
  ldx $0726
  lda $0736,x
  bmi @full
  lands $9C0E
  inc $0736,x
@full:
  lands $9C11
  jmp @show
@rise:
  lands $9C14
  dec $100C
  dec $100C
  dec $100C
  dec $100C
  lda $100C
  cmp #$60
  bcs @show
  lands $9C27
  lda $1FF9
  sta $100D
  lda #$50
  sta $1012
@show:
  lands $9C32
  lda #$70
  sta $09D0
  sta $09DC
  lda #$7C
  sta $09D4
  sta $09E0
  lda #$84
  sta $09D8
  sta $09E4
  lda $100C
  sta $09D1
  sta $09D5
  sta $09D9
  clc
  adc #$08
  sta $09DD
  sta $09E1
  sta $09E5
  ldx $1FF9
  lda $239BDB,x
  sta $09D2
  inc a
  sta $09DE
  lda #$0C
  sta $09D6
  inc a
  sta $09E2
  inc a
  sta $09DA
  inc a
  sta $09E6
  lda #$22
  sta $09D3
  sta $09DF
  sta $09D7
  sta $09E3
  sta $09DB
  sta $09E7
  lda #$00
  sta $0A94
  sta $0A95
  sta $0A96
  sta $0A97
  sta $0A98
  sta $0A99
  lands $9CA9
  rts

; The move's second half ($9A4F jumps here).
at $9CC5
  lda $100F,x
  asl a
  asl a
  asl a
  asl a
  sta $01
  lda $100F,x
  lsr a
  lsr a
  lsr a
  lsr a
  cmp #$08
  bcc @whole
  lands $9CD9
  ora #$F0
@whole:
  lands $9CDB
  sta $00
  ldy #$00
  lda $00
  bpl @sign
  lands $9CE3
  dey
@sign:
  lands $9CE4
  sty $02
  clc
  lda $1015,x
  adc $01
  sta $1015,x
  lda $1000,x
  adc $00
  sta $1000,x
  lda $1003,x
  adc $02
  sta $1003,x
  lands $9CFF
  rts

; Fixture: the per-wheel steps by state, each reached with the wheel index back in X.
at $9D00
  .word @s0, @s1, @s2, @s3, @s4, @s5
@s0:
  plx
  jmp $9A4F
@s1:
  plx
  jmp $9A6F
@s2:
  plx
  jmp $9A7A
@s3:
  plx
  jmp $9ABB
@s4:
  plx
  jmp $9AE5
@s5:
  plx
  jmp $9B6D

; The stop test: a button of the pad byte dp $18 or of the selected player's byte.
at $A4DC
g4_23_A4DC:
  .a8
  .i8
  lda $18
  and #$C0
  bne @pressed
  lands $A4E2
  ldx $0726
  lda a:$00F8,x
  and #$C0
  beq @none
@pressed:
  lands $A4EC
  sec
  lands $A4ED
  rts
@none:
  lands $A4EE
  clc
  lands $A4EF
  rts
