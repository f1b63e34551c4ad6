; Bank $00 of the synthetic cartridge: the shell's interrupt entries, the game trampolines, the
; shell's interrupt handlers, V-blank uploads and start-up routines at the addresses the cartridge
; has them, with fixture tables in place of the cartridge's data. Routines of this bank that are
; not reconstructed yet are a bare return of the right kind, so that callers have somewhere to go.
; Operand sizes are forced (a: absolute, f: long, z: direct page) wherever the cartridge's encoding
; is not the one ca65 would pick.

.p816
.smart -
.include "cartridge.inc"

.segment "BANK00"
.org $8000

; Reset: native mode, stack at the top of the stack page, then wait for interrupts.
reset:
  sei
  clc
  xce
  rep #$30
  .a16
  .i16
  ldx #$01FF
  txs
  sep #$30
  .a8
  .i8
  lda #$81
  sta a:$4200
  cli
@idle:
  bra @idle

; Shell states (fixture): every state's code is a bare return.
at $80A0
state_code:
  rts

; State address tables: bank, high and low byte... (low at $80A6, high at $80B1, bank at $80BC).
at $80A6
  .repeat 11
    .byte <state_code
  .endrepeat
  .repeat 11
    .byte >state_code
  .endrepeat
  .repeat 11
    .byte $00
  .endrepeat

; ---- state-number address; the cartridge code from $80DB on runs in the interpreter ----
at $80C7
  ldx z:$E0
  lda f:$0080A6,x
  sta z:$03
  lda f:$0080B1,x
  sta z:$04
  lda f:$0080BC,x
  sta z:$05
  jml [$0003]

; ---- game-slot tables of the interrupt entries ----
at $8302
  .word $8335, $8384, $8389, $838E, $8393, $8398

; ---- NMI entry ----
at $830E
nmi_entry:
  sei
  rep #$30
  .a16
  .i16
  pha
  phx
  phy
  phd
  lda #$0000
  tcd
  phb
  phk
  plb
  lda z:$00
  pha
  sep #$30
  .a8
  .i8
  lda f:$7FFF00
  tax
  jsr ($8302,x)
  rep #$30
  .a16
  .i16
  pla
  sta a:$0000
  plb
  pld
  ply
  plx
  pla
  rti
  .a8
  .i8

; ---- shell NMI handler (game index 0) ----
at $8335
  lda #$01
  xba
  lda #$00
  tcd
  lda a:$4210
  lda z:$00
  sta a:$2100
  stz a:$420C
  lda z:$22
  bne @gate_closed
  inc z:$22
  phd
  jsr $8907
  sep #$30
  pld
@gate_closed:
  jsr $845C
  jsr $8810
  ldx #$81
  lda z:$24
  beq @no_split
  and #$FE
  sta z:$21
  lda a:$4211
  lda z:$25
  sta a:$4209
  stz a:$420A
  stz a:$4207
  stz a:$4208
  ldx #$A1
@no_split:
  stx a:$4200
  lda z:$00
  sta a:$2100
  lda z:$20
  sta a:$420C
  rts

; ---- NMI trampolines, games 1 to 5 ----
at $8384
  jsl $038003
  rts
  jsl $0D8003
  rts
  jsl $118003
  rts
  jsl $208003
  rts
  jsl $308003
  rts

at $839D
  .word $83C8, $83DF, $83E4, $83E9, $83EE, $83F3

; ---- IRQ entry ----
at $83A9
irq_entry:
  rep #$30
  .a16
  .i16
  pha
  phx
  phy
  phd
  lda #$0000
  tcd
  phb
  phk
  plb
  sep #$30
  .a8
  .i8
  lda f:$7FFF00
  tax
  jsr ($839D,x)
  rep #$30
  .a16
  .i16
  plb
  pld
  ply
  plx
  pla
  rti
  .a8
  .i8

; ---- shell IRQ handler: mid-screen BG1 horizontal scroll ----
at $83C8
  lda a:$4211
  bpl @done
@hblank:
  bit a:$4212
  bvc @hblank
  lda a:$0214
  sta a:$210D
  lda a:$0215
  sta a:$210D
@done:
  rts

; ---- IRQ trampolines, games 1 to 5 ----
at $83DF
  jsl $038006
  rts
  jsl $0D8006
  rts
  jsl $118006
  rts
  jsl $208006
  rts
  jsl $308006
  rts

; ---- sound program, then work-RAM clear and first screen: the steps of $83FB follow ----
at $83F8
  jsr $8A8D

; ---- clear work RAM, empty the VRAM list, layout 0, palette request ----
at $83FB
  rep #$20
  .a16
  lda #$0150
  sta z:$00
  lda #$0000
  tay
  jsl $0086D2
  lda #$1E00
  sta z:$00
  lda #$0200
  tay
  jsl $0086D2
  lda #$E000
  sta z:$00
  ldy #$7E
  lda #$2000
  jsl $0086D2
  lda #$0000
  sta z:$00
  ldy #$7F
  lda #$0000
  jsl $0086D2
  lda #$0000
  sta f:$7F8000
  dec a
  sta f:$7F8002
  sep #$20
  .a8
  ldx #$00
  jsl $0084DE
  phd
  lda #$01
  xba
  lda #$00
  tcd
  stz a:$2133
  jsr $845C
  pld
  lda #$01
  sta f:$000AC0
  rts

; ---- PPU shadow block copy (D = the block's base) ----
at $845C
  rep #$10
  .i16
  lda z:$01
  sta a:$2101
  ldx z:$04
  stx a:$2107
  lda z:$06
  sta a:$2109
  lda z:$07
  sta a:$210B
  .repeat 12, k
    lda z:$08 + k
    sta a:$210D + k / 2
  .endrepeat
  lda z:$1D
  sta a:$2132
  lda z:$1E
  sta a:$2132
  lda z:$1F
  sta a:$2132
  ldx z:$17
  stx a:$212C
  ldx z:$19
  stx a:$212E
  ldx z:$14
  stx a:$2123
  lda z:$16
  sta a:$2125
  ldx z:$1B
  stx a:$2130
  ldx z:$02
  stx a:$2105
  sep #$10
  .i8
  rts

; ---- shell screen layout X ----
at $84DE
  jsl $008872
  phd
  lda #$01
  xba
  lda #$00
  tcd
  txa
  beq @tables
  lda #$01
  sta a:$0124
  lda #$37
  sta a:$0125
  phb
  phx
  rep #$30
  .a16
  .i16
  lda f:$0000D0
  asl a
  and #$000E
  tax
  lda a:$859B,x
  sta a:$0214
  ldx #$C000
  ldy #$1000
  lda #$0FFF
  mvn $0C0000, $7F0000     ; source bank $0C, destination bank $7F
  sep #$30
  .a8
  .i8
  plx
  plb
@tables:
  lda a:$88B7,x
  sta z:$0A
  lda a:$88B9,x
  sta z:$0B
  lda a:$88A1,x
  sta z:$01
  lda a:$88A3,x
  sta z:$02
  stz z:$03
  lda a:$88A5,x
  sta z:$04
  lda a:$88A7,x
  sta z:$05
  lda a:$88A9,x
  sta z:$06
  lda a:$88AB,x
  sta z:$07
  lda a:$88AD,x
  sta a:$210C
  lda #$20
  sta z:$1D
  asl a
  sta z:$1E
  asl a
  sta z:$1F
  lda a:$88AF,x
  sta z:$17
  lda a:$88B1,x
  sta z:$18
  lda a:$88B3,x
  sta z:$1B
  lda a:$88B5,x
  sta z:$1C
  stz z:$19
  stz z:$1A
  stz z:$14
  stz z:$15
  stz z:$16
  rep #$20
  .a16
  lda #$4300
  tcd
  jsr $85A9
  pld
  txa
  and #$00FF
  asl a
  tax
  lda #$0200
  sta z:$00
  lda a:$8903,x
  sta z:$02
  ldy #$3C
  sty z:$04
  lda #$9200
  ldy #$7F
  jsl $0086B1
  sep #$20
  .a8
  rtl

; Split scroll values, indexed by ([$00D0] x 2) AND $0E: five words, after which the index reads
; the upload table and code that follow.
at $859B
  .word $0011, $0122, $0233, $0344, $0455

; The two VRAM upload sets.
at $85A5
  .word $85BE, $8643

; ---- VRAM upload set X (D = $4300) ----
at $85A9
  .a16
  .i8
  phx
  ldy #$80
  sty a:$2115
  lda #$1801
  sta z:$00
  ldy #$01
  txa
  asl a
  tax
  jsr ($85A5,x)
  plx
  rts

; One DMA transfer of an upload set: VMADD when given, source, count, start (Y = enable mask).
.macro upload vmadd, source, count
  .if vmadd >= 0
    lda #vmadd
    sta a:$2116
  .endif
  lda #.loword(source)
  sta z:$02
  ldx #^source
  stx z:$04
  lda #count
  sta z:$05
  sty a:$420B
.endmacro

at $85BE
  upload $0000, $018000, $8000
  upload -1,    $3DC000, $2000
  upload $7000, $07E800, $0800
  upload $6000, $05F000, $1000
  upload $7800, $07F000, $0800
  upload $7C00, $3C8000, $0800
  rts

at $8643
  upload $0000, $488000, $8000
  upload -1,    $498000, $5800
  upload $6C00, $07F000, $0800
  upload $7000, $3DA800, $0800
  upload $7800, $0CC000, $1000
  rts

; ---- copy into work RAM through the WRAM port ----
at $86B1
  sta a:$2181
  sty a:$2183
  lda #$8000
  sta a:$4300
  lda z:$02
  sta a:$4302
  ldy z:$04
  sty a:$4304
  lda z:$00
  sta a:$4305
  ldy #$01
  sty a:$420B
  rtl

; ---- clear: the fill below with the byte 0 ----
at $86D2
  stz z:$02
; ---- fill with the byte at dp $02, through the multiplier ----
  sta a:$4302
  sty a:$4304
  lda #$3480
  sta a:$4300
  lda z:$00
  sta a:$4305
  ldx #$01
  stx a:$211B
  ldx #$00
  stx a:$211B
  ldx z:$02
  stx a:$211C
  ldy #$01
  sty a:$420B
  rtl
  .a8

; ---- controller read (D = base of the controller bytes) ----
.macro pad low, high, held, fresh, previous
  lda a:low
  sta z:$00
  lda a:high
  sta z:$01
  lda z:$00
  tax
  sta z:held + 2
  eor z:previous + 2
  and z:$00
  sta z:fresh + 2
  stx z:previous + 2
  lda z:$01
  tax
  sta z:held
  eor z:previous
  and z:$01
  sta z:fresh
  stx z:previous
.endmacro

at $8710
  stz a:$4016
  pad $4218, $4219, $F0, $F4, $F8
  pad $421A, $421B, $F1, $F5, $F9
  rts

; ---- hide all sprites ----
at $875D
  phd
  rep #$30
  .a16
  .i16
  lda #$0800
  tcd
  ldy #$F000
  ldx #$0180
@pass:
  tya
  .repeat 32, k
    sta z:k * 4, x
  .endrepeat
  txa
  sec
  sbc #$0080
  tax
  bpl @pass
  sep #$30
  .a8
  .i8
  pld
  rts

; ---- sound requests to the APU ports ----
at $8810
  lda a:$0062
  beq @port2_idle
  sta a:$2142
  cmp #$F0
  bcs @ports
  sta a:$0066
  bra @ports
@port2_idle:
  lda a:$2142
  cmp a:$0066
  bne @ports
  stz a:$2142
@ports:
  ldx #$00
@port:
  lda a:$0060,x
  beq @idle
  sta a:$2140,x
  sta a:$0064,x
  bra @next
@idle:
  lda a:$2140,x
  cmp a:$0064,x
  bne @next
  stz a:$2140,x
  stz a:$0064,x
@next:
  inx
  cpx #$02
  bne @not2
  inx
@not2:
  cpx #$04
  bne @port
  stz a:$0060
  stz a:$0061
  stz a:$0062
  stz a:$0063
  rts

; ---- force blank, HDMA off ----
at $8872
  lda #$80
  sta a:$2100
  sta a:$0100
  stz a:$420C
  stz a:$0120
  rtl

; Layout tables: table k at $88A1 + 2k, entry X for layout 0 and 1.
at $88A1
  .byte $02, $63     ; OBSEL
  .byte $09, $01     ; BGMODE
  .byte $50, $58     ; BG1SC
  .byte $54, $5C     ; BG2SC
  .byte $5A, $5E     ; BG3SC
  .byte $00, $22     ; BG12NBA
  .byte $04, $06     ; BG34NBA
  .byte $17, $13     ; TM
  .byte $00, $04     ; TS
  .byte $02, $00     ; CGWSEL
  .byte $20, $A1     ; CGADSUB
  .byte $FF, $10     ; BG1VOFS low
  .byte $00, $01     ; BG1VOFS high
at $8903
  .word $8000, $8200  ; bank $3C palettes of layout 0 and 1

; ---- V-blank uploads ----
at $8907
  lda #$43
  xba
  lda #$00
  tcd
  rep #$10
  .i16
  ldx #$1801
  stx z:$00
  lda #$80
  sta a:$2115
  lda a:$0219
  beq @no_bank49
  ldx #$6C00
  stx a:$2116
  ldx a:$0228
  stx z:$02
  lda #$49
  sta z:$04
  ldx #$1000
  stx z:$05
  lda #$01
  sta a:$420B
  stz a:$0219
  stz a:$00E5
  stz a:$00E6
  rts
@no_bank49:
  ldx a:$00E5
  beq @no_bank07
  stx z:$02
  lda #$07
  sta z:$04
  ldx #$7000
  stx a:$2116
  ldx #$0800
  stx z:$05
  lda #$01
  sta a:$420B
  stz a:$00E5
  stz a:$00E6
@no_bank07:
  lda a:$00DE
  beq @no_7c00
  ldx #$7C00
  stx a:$2116
  ldx #$0000
  stx z:$02
  lda #$7F
  sta z:$04
  ldx #$0800
  stx z:$05
  lda #$01
  sta a:$420B
  stz a:$00DE
@no_7c00:
  lda a:$0AC0
  beq @oam
  stz a:$2121
  ldx #$2200
  stx z:$00
  ldx #$9200
  stx z:$02
  lda #$7F
  sta z:$04
  ldx #$0200
  stx z:$05
  lda #$01
  sta a:$420B
  stz a:$0AC0
@oam:
  rep #$20
  sep #$10
  .a16
  .i8
  stz a:$2102
  lda #$0400
  sta z:$00
  lda #$0800
  sta z:$02
  stz a:$4304
  lda #$0220
  sta z:$05
  ldy #$01
  sty a:$420B
  lda #$1801
  sta z:$00
  sta z:$00
  lda #$0000
  tcd
  lda #$8002
  sta a:$00E8
  sep #$20
  .a8
  lda #$7F
  sta a:$4304
  sta a:$00EA
  rep #$10
  .i16
  ldy #$0000
  jsr $8A28
  rep #$20
  .a16
  lda #$0000
  sta f:$7F8000
  dec a
  sta f:$7F8002
  rts
  .a8
  .i8

; ---- shell VRAM list upload: the loop body, before the entry ----
at $89F6
  .a8
  .i16
list_record:
  sta a:$2117
  iny
  lda [$E8],y
  sta a:$2116
  iny
  lda [$E8],y
  asl a
  lda #$40
  rol a
  sta a:$2115
  rep #$20
  .a16
  lda [$E8],y
  xba
  asl a
  lsr a
  sta a:$4305
  sta z:$EC
  iny
  iny
  tya
  adc z:$E8
  sta a:$4302
  tya
  adc z:$EC
  tay
  sep #$20
  .a8
  lda #$01
  sta a:$420B
; ---- the entry: the loop head ----
at $8A28
  lda [$E8],y
  bpl list_record
  rts
  .i8

; ---- sound program transfer to the APU ----
at $8A8D
  rep #$20
  .a16
  lda #$0400
  sta z:$00
  lda #$FC00
  sta z:$02
  ldy #$07
  sty z:$04
  lda #$0000
  ldy #$7F
  jsl $0086B1
  lda #$8000
  sta z:$00
  lda #$8000
  sta z:$02
  ldy #$3B
  sty z:$04
  lda #$0400
  ldy #$7F
  jsl $0086B1
  sep #$20
  .a8
  lda #$00
  sta z:$00
  sta z:$01
  lda #$7F
  sta z:$02
  jmp $8BFD

at $8BFD
  php
  rep #$30
  .a16
  .i16
  ldy #$0000
  lda #$BBAA
@wait_ready:
  cmp a:$2140
  bne @wait_ready
  sep #$20
  .a8
  lda #$CC
  bra @record
@data:
  lda [$00],y
  xba
  lda #$00
  iny
  bra @send
@next_byte:
  xba
  lda [$00],y
  iny
  xba
@wait_byte:
  cmp a:$2140
  bne @wait_byte
  inc a
@send:
  rep #$20
  .a16
  sta a:$2140
  sep #$20
  .a8
  dex
  bne @next_byte
@wait_last:
  cmp a:$2140
  bne @wait_last
@kick:
  adc #$03
  beq @kick
@record:
  pha
  rep #$20
  .a16
  lda [$00],y
  tax
  iny
  iny
  lda [$00],y
  sta a:$2142
  iny
  iny
  sep #$20
  .a8
  cpx #$0001
  lda #$00
  rol a
  sta a:$2141
  adc #$7F
  pla
  sta a:$2140
@wait_kick:
  cmp a:$2140
  bne @wait_kick
  bvs @data
  stz a:$2140
  stz a:$2141
  stz a:$2142
  stz a:$2143
  plp
  rts
  .i8

; ---- save-RAM check: rebuild, record repair, erase of the slots game 5 rejects ----
at $8C6C
  sep #$20
  .a8
  lda #$00
  sta f:$700007
  rep #$30
  .a16
  .i16
  lda f:$700002
  cmp #$9743
  bne @sr_rebuild
  lda f:$701FFC
  cmp #$5321
  beq @sr_check
@sr_rebuild:              ; clear all of save RAM, then write the 16 records from their templates
  sep #$10
  .i8
  lda #$2000
  sta z:$00
  lda #$0000
  ldy #$70
  jsl $0086D2
  rep #$10
  .i16
  ldx #$0000
@sr_write:
  jsr $8D41
  lda f:$700004
  inc a
  sta f:$700004
  cmp #$0010
  bcc @sr_write
  lda #$9743
  sta f:$700002
  lda #$5321
  sta f:$701FFC
  jmp @sr_again
@sr_check:
  lda #$0000
  sta f:$700004
  tax
@sr_record:               ; A = the record number
  and #$0003
  asl a
  tay
  lda a:$8D99,y
  tay
  dey
  dey
  stz z:$00
  stx z:$02
  sep #$20
  .a8
@sr_sum:
  lda f:$700010,x
  clc
  adc z:$00
  sta z:$00
  bcc @sr_sum_carry
  inc z:$01
@sr_sum_carry:
  inx
  dey
  bne @sr_sum
  rep #$20
  .a16
  lda f:$700010,x         ; the check word brings a good record's sum to 0
  clc
  adc z:$00
  bne @sr_repair
  inx
  inx
@sr_next:
  lda f:$700004
  inc a
  sta f:$700004
  cmp #$0010
  bcc @sr_record
  jmp @sr_slots
@sr_repair:               ; rewrite the record from its template, where it began
  rep #$30
  ldx z:$02
  jsr $8D41
  stx z:$02
  bra @sr_next
@sr_slots:                ; erase each of the slots 0-2 whose copies game 5's check rejects
  sep #$30
  .a8
  .i8
  lda z:$8A
  pha
  lda z:$8B
  pha
  phb
  lda #$30
  pha
  plb
  ldx #$00
@sr_slot:
  stx z:$00
  phx
  jsl $309DF0
  beq @sr_kept
  jsl $00B6A8
@sr_kept:
  plx
  inx
  cpx #$03
  bcc @sr_slot
  plb
  pla
  sta z:$8B
  pla
  sta z:$8A
  rts
@sr_again:                ; the rebuilt save RAM is checked again from the entry, in its widths
  sep #$30
  jmp $8C6C

; ---- write one save-RAM record from its template (X = its offset from $70:0010) ----
at $8D41
  .a16
  .i16
  lda f:$700004
  and #$0003
  asl a
  tay
  lda a:$8D99,y
  dec a                      ; L - 2
  dec a
  sta z:$0E
  lda a:$8D91,y
  tay
  stz z:$00
  sep #$20
  .a8
@byte:                       ; $8D59, the loop head
  lda a:$8DA1,y
  sta f:$700010,x
  clc
  adc z:$00
  sta z:$00
  bcc @no_carry
  inc z:$01
@no_carry:
  inx
  iny
  dec z:$0E
  bne @byte
  dec z:$0F
  bpl @byte
  rep #$20
  .a16
  lda #$0000
  sec
  sbc z:$00
  sta f:$700010,x
  lda z:$D0
  and #$0003
  cmp #$0003
  inx
  inx
  rts

; Record templates (fixture): offsets into the data, lengths (data bytes plus the check word);
; template 3's count has a low byte of 0.
at $8D91
  .word $0000, $0010, $0030, $0040
  .word $000A, $0014, $0006, $0102
at $8DA1
  .repeat 640, i
    .byte <(i * 29 + 3)
  .endrepeat
  .a8
  .i8

; ---- message screen: the second half of its code, reached by a jump back from $96BA ----
at $9417
  .a16
  .i8
  plb
  lda #$1000
  sta a:$2116
  lda #$0800
  sta z:$02
  ldy #$00
  sty z:$04
  sta z:$05
  ldy #$01
  sty a:$420B
  sep #$20
  .a8
  pld
  lda #$10
  sta a:$2107
  stz a:$210B
  lda #$01
  sta a:$212C
  stz a:$212D
  sta a:$2105
  stz a:$2130
  stz a:$2131
  stz a:$210D
  stz a:$210D
  stz a:$210E
  stz a:$210E
  stz a:$210F
  stz a:$210F
  stz a:$2110
  stz a:$2110
  stz a:$2111
  stz a:$2111
  stz a:$2112
  stz a:$2112
  lda #$0F
  sta a:$2100
msg_wait_vblank:
  bit a:$4212
  bpl msg_wait_vblank
  inc z:$FD
  lda z:$FD
  cmp #$18
  bne msg_wait_vblank
  stz z:$FD
  stz a:$2121
  rep #$20
  .a16
  lda #$4300
  tcd
  ldy #$80
  sty a:$2115
  lda a:$021A
  pha
  lda a:$021C
  sta a:$021A
  lda a:$021E
  sta a:$021C
  pla
  sta a:$021E
  lda #$2200
  sta z:$00
  lda #$0200
  sta z:$02
  ldy #$00
  sty z:$04
  sta z:$05
  ldy #$01
  sty a:$420B
  lda #$0000
  tcd
  sep #$20
  .a8
msg_wait_end:
  bit a:$4212
  bmi msg_wait_end
  jmp msg_wait_vblank

; Tilemap rows of the message screen: six tables of 26 words.
at $94C7
  .repeat 156, i
    .word $2000 | ((i * 7) & $03FF)
  .endrepeat

; ---- fixed message screen; never returns ----
at $95FF
  sei
  stz a:$4200
  stz a:$420C
  stz a:$420B
  lda #$80
  sta a:$2100
  stz a:$2140
  stz a:$2141
  stz a:$2143
  lda #$F0
  sta a:$2142
  jsr $83FB
  sep #$20
  .a8
  phd
  stz a:$2121
  rep #$20
  .a16
  lda #$3B3B
  sta z:$02
  lda #$0800
  sta z:$00
  ldy #$00
  jsl $0086D4
  lda #$4300
  tcd
  ldy #$80
  sty a:$2115
  lda #$7FFF
  sta a:$0218
  lda #$7FF9
  sta a:$021A
  lda #$7FD0
  sta a:$021C
  lda #$6AE9
  sta a:$021E
  lda #$2200
  sta z:$00
  lda #$0200
  sta z:$02
  ldy #$00
  sty z:$04
  lda #$0200
  sta z:$05
  ldy #$01
  sty a:$420B
  stz a:$2116
  lda #$1801
  sta z:$00
  lda #$9800
  sta z:$02
  ldy #$19
  sty z:$04
  lda #$0800
  sta z:$05
  ldy #$01
  sty a:$420B
  phb
  phk
  plb
  ldx #$00
@rows:
  lda a:$94C7,x
  sta a:$09C6,x
  lda a:$94FB,x
  sta a:$0A46,x
  lda a:$952F,x
  sta a:$0B46,x
  lda a:$9563,x
  sta a:$0BC6,x
  lda a:$9597,x
  sta a:$0C46,x
  lda a:$95CB,x
  sta a:$0CC6,x
  inx
  inx
  cpx #$34
  bne @rows
  jmp $9417
  .a8

; ---- erase save slot [dp $00] (both copies, 143 bytes each) ----
at $B6A8
  .a8
  .i8
  phb
  phk
  plb
  ldy #71                    ; the pass count, loaded while the index registers are 8-bit
  rep #$30
  .a16
  .i16
  lda z:$00
  asl a
  and #$0006
  tax
  lda a:$B70C,x
  tax
  lda #$0000
@word:                       ; $B6BD, the loop head
  sta f:$701000,x
  sta f:$70123C,x
  inx
  inx
  dey
  bne @word
  sta f:$700FFF,x     ; $70:108D + o
  sta f:$70123B,x     ; $70:12C9 + o
  sep #$30
  .a8
  .i8
  plb
  rtl

; Slot offsets (fixture).
at $B70C
  .word $0000, $0090, $0120, $01B0

; ---- header and vectors ----
at $FFC0
  .byte "KESTRIX SYNTHETIC    "
  .byte $20            ; LoROM
  .byte $02            ; ROM + RAM + battery
  .byte $0C            ; 4 MB class
  .byte $03            ; 8 KB save RAM
  .byte $01, $00, $00
  .word $0000, $FFFF   ; checksum complement, checksum (not fixed: the tests do not check it)
  .word 0, 0, 0, 0, 0, nmi_entry, 0, irq_entry    ; native vectors from $FFE0
  .word 0, 0, 0, 0, 0, 0, reset, 0                ; emulation vectors from $FFF0
