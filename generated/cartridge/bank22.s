; Bank $22: game 4's pseudo-random shift register step and its sound mailbox, at the addresses the
; cartridge has them, built to every block start, return and cycle count their documentation gives.
.segment "BANK22"
.org $8000
.a8
.i8

; $22:E103: one step of the 80-bit shift register $0782 (most significant) to $078B. The feedback
; bit is bit 1 of $0782 exclusive-or bit 1 of $0783; dp $00 keeps bit 1 of the old $0782.
at $E103
b22_E103:
  lda a:$0782
  and #$02
  sta z:$00
  lda a:$0783
  and #$02
  eor z:$00
  clc
  beq @rotate
  sec                        ; $E114
@rotate:                     ; $E115
  .repeat 10, k
    ror a:$0782 + k
  .endrepeat
  rtl                        ; $E133

; $22:E677: the sound mailbox $1200-$1203 to the APU ports, one port after the other. A port whose
; request the audio program acknowledged, or that stays unacknowledged too long, is cleared.
at $E677
b22_E677:
  lda a:$1200                ; port 0
  bne @send0
  lda a:$2140                ; $E67C
  cmp a:$1204
  beq @clear0
  inc a:$120A                ; $E684
  lda a:$120A
  cmp #$03
  bcc @port1
@clear0:                     ; $E68E
  lda #$00
@send0:                      ; $E690
  sta a:$2140
  sta a:$1204
  stz a:$120A
@port1:                      ; $E699
  lda a:$1201
  bne @send1
  lda a:$2141                ; $E69E: acknowledged by the low four bits
  and #$0F
  cmp a:$1205
  beq @clear1
  inc a:$120B                ; $E6A8
  lda a:$120B
  cmp #$03
  bcc @port2
@clear1:                     ; $E6B2
  lda #$00
@send1:                      ; $E6B4
  sta a:$2141
  and #$0F
  sta a:$1205
  stz a:$120B
@port2:                      ; $E6BF
  lda a:$1202
  beq @wait2
  ldy #$04                   ; $E6C4
  sty a:$120C
  sta a:$2142
  cmp #$F0
  bcs @port3
  sta a:$1206                ; $E6D0
@port3:                      ; $E6D3
  lda a:$1203
  bne @send3
  lda a:$2143                ; $E6D8
  and #$7F
  cmp a:$1207
  beq @clear3
  inc a:$120D                ; $E6E2
  lda a:$120D
  cmp #$03
  bcc @end
@clear3:                     ; $E6EC
  lda #$00
  sta a:$2143
  sta a:$1207
  sta a:$120D
  bra @end
@send3:                      ; $E6F9
  sta a:$1207
  cmp #$01
  beq @alternating
  cmp #$05                   ; $E700
  beq @alternating
  cmp #$06                   ; $E704
  beq @alternating
  cmp #$4A                   ; $E708
  bne @plain
@alternating:                ; $E70C
  ora a:$120F
  sta a:$2143
  lda a:$120F
  eor #$80
  sta a:$120F
  stz a:$120D
@end:                        ; $E71D
  stz a:$1200
  stz a:$1201
  stz a:$1202
  stz a:$1203
  rtl                        ; $E729
@plain:                      ; $E72A
  sta a:$2143
  stz a:$1200
  stz a:$1201
  stz a:$1202
  stz a:$1203
  rtl                        ; $E739
@wait2:                      ; $E73A
  ldy a:$2142
  cpy a:$1206
  bne @port3
  dec a:$120C                ; $E742
  lda a:$120C                ; the counter is loaded again for the test
  bne @port3
@clear2:                     ; $E74A
  inc a:$120C
  stz a:$2142
  bra @port3
