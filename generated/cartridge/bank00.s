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

; ---- state-number address (continues in the interpreter at $80DB) ----
at $80C7
  rts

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

; ---- work-RAM clear and first screen (not reconstructed yet) ----
at $83F8
  rts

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

; ---- PPU shadow block copy (not reconstructed yet) ----
at $845C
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

; Split scroll values, indexed by ([$00D0] x 2) AND $0E.
at $859B
  .word $0011, $0122, $0233, $0344, $0455, $0566, $0677
; (the eighth word would reach into $85A9: the cartridge keeps seven here)

; ---- VRAM upload sets and the memory helpers (not reconstructed yet) ----
at $85A9
  rts
at $85BE
  rts
at $8643
  rts
at $86B1
  rtl
at $86D2
  rtl
at $86D4
  rtl
at $8710
  rts
at $875D
  rts
at $8810
  rts
at $8872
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

; ---- shell VRAM list upload (not reconstructed yet) ----
at $8A28
  rts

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

; ---- save-RAM check, default record (not reconstructed yet) ----
at $8C6C
  rts
at $8D41
  rts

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

; ---- save slot erase (not reconstructed yet) ----
at $B6A8
  rts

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
