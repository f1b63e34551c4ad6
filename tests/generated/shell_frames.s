; The shell's frames on the synthetic cartridge (tests and benchmarks only). The cartridge's own
; main loop is not reconstructed, so this fixture stands at the reset vector: it runs the shell's
; start-up routine (sound program, work-RAM clear, screen layout 0 with its 53 KB of uploads, the
; palette request), which takes several frames, switches the interrupts on, and then, once per
; frame, waits for the NMI and sets the shell's requests for the next one while it calls the
; reconstructed routines as the shell does: V-blank uploads of every kind and a VRAM list, PPU
; shadows, sound requests, controller read, state address, force blank, fills and copies, sprites,
; save records, a game's interrupt handlers. Nothing in it depends on the beam: the split-screen
; IRQ (whose handler waits for H-blank) stays off, and each frame's work ends long before the next
; NMI.
.p816
.smart -

FRAME = $1E80   ; frames seen by the main loop (word)
DONE  = $1E82   ; the last frame whose work ended
READY = $1E84   ; $A55A once the start-up has ended

.segment "FIXTURE"
reset:
  sei
  clc
  xce
  rep #$30
  .a16
  .i16
  ldx #$01FF
  txs
  lda #$0000
  tcd
  sep #$30
  .a8
  .i8
  pha
  plb
  jsr $83F8              ; the shell's start-up
  rep #$20
  .a16
  stz a:FRAME
  stz a:DONE
  lda #$A55A
  sta a:READY
  sep #$20
  .a8
  lda #$0F
  sta a:$0100            ; screen on, full brightness
  lda #$81
  sta a:$4200            ; NMI and the auto-joypad read
  cli
main:
  wai
  jsr frame_work
  bra main

; One frame's work (8-bit registers, D = 0, DB = 0).
frame_work:
  ; The next V-blank uploads run (gate open), the shell's own game, no split screen.
  stz a:$0122
  lda #$0F
  sta a:$0100
  lda #$00
  sta f:$7FFF00
  ; V-blank uploads by frame mod 4: bank $49 to VRAM $6C00, bank $07 to $7000, $7F:0000 to
  ; $7C00, the palette from $7F:9200.
  lda a:FRAME
  and #$03
  asl a
  tax
  jsr (uploads,x)
  ; A VRAM list of two records, its data changing every frame.
  ldx #$00
@list:
  lda a:list_template,x
  sta f:$7F8002,x
  inx
  cpx #list_end - list_template
  bne @list
  lda a:FRAME
  sta f:$7F8006
  eor #$FF
  sta f:$7F8009
  ; Sound requests on even frames (ports 0, 1 and 3 now and then, port 2 each time, at and above
  ; $F0 too); on odd frames the cells stay as the NMI's sound routine left them.
  lda a:FRAME
  lsr a
  bcs @no_sound
  lda a:FRAME
  and #$07
  sta a:$0060
  lda a:FRAME
  lsr a
  and #$05
  sta a:$0061
  lda a:FRAME
  asl a
  asl a
  asl a
  sta a:$0062
  lda a:FRAME
  and #$10
  sta a:$0063
@no_sound:
  ; PPU shadows: scroll values and the main-screen layers.
  lda a:FRAME
  sta a:$0108
  sta a:$010B
  eor #$55
  sta a:$0109
  lda a:FRAME
  and #$1F
  sta a:$0117
  ; The routine of the frame by frame mod 8.
  lda a:FRAME
  and #$07
  asl a
  tax
  jsr (calls,x)
  ; Whatever the routine left: 8-bit registers, D = 0, DB = 0, no split screen.
  sep #$30
  pea $0000
  pld
  lda #$00
  pha
  plb
  stz a:$0124
  rep #$20
  .a16
  lda a:FRAME
  sta a:DONE
  inc a
  sta a:FRAME
  sep #$20
  .a8
  rts

uploads:
  .word up_bank49, up_bank07, up_7c00, up_palette
up_bank49:
  lda #$01
  sta a:$0219
  lda a:FRAME
  asl a
  asl a
  sta a:$0228
  lda #$80
  sta a:$0229
  rts
up_bank07:
  lda a:FRAME
  sta a:$00E5
  lda #$80
  sta a:$00E6
  rts
up_7c00:
  lda #$01
  sta a:$00DE
  rts
up_palette:
  lda #$01
  sta a:$0AC0
  rts

list_template:
  .byte $10, $00, $00, $04, $00, $11, $22, $33
  .byte $22, $40, $80, $03, $AA, $BB, $CC
  .byte $FF
list_end:

calls:
  .word call_pads, call_blank, call_fill, call_copy, call_sprites, call_game, call_record, call_erase

; Controller read into dp $F0-$FB, then the state address of state [$E0] (its code is a bare
; return, so the jump comes back here).
call_pads:
  jsr $8710
  lda a:FRAME
  lsr a
  lsr a
  lsr a
  and #$07
  sta z:$E0
  jsr $80C7
  rts

; Force blank and HDMA off until the next frame's work turns the screen on again.
call_blank:
  jsl $008872
  rts

; Fill 256 bytes of $7E:3000 + 16 x (frame / 8) with the frame number, through the multiplier.
call_fill:
  pea $0010
  pld
  rep #$20
  .a16
  lda #$0100
  sta z:$00
  lda a:FRAME
  and #$00F8
  asl a
  clc
  adc #$3000
  pha
  lda a:FRAME
  sta z:$02
  pla
  ldy #$7E
  jsl $0086D4
  sep #$20
  .a8
  rts

; Copy 64 bytes of the sound stream in bank $07 to $7E:3800 + frame, through the WRAM port.
call_copy:
  pea $0010
  pld
  rep #$20
  .a16
  lda #$0040
  sta z:$00
  lda #$FC00
  sta z:$02
  ldy #$07
  sty z:$04
  lda a:FRAME
  and #$00FF
  clc
  adc #$3800
  ldy #$00
  jsl $0086B1
  sep #$20
  .a8
  rts

; Hide every sprite of the OAM buffer, then show the frame's one.
call_sprites:
  jsr $875D
  lda a:FRAME
  sta a:$0800
  sta a:$0801
  rts

; The next NMI goes to game 1, 2 or 3 (a bare return each on this cartridge) through its trampoline.
call_game:
  lda a:FRAME
  lsr a
  lsr a
  lsr a
  and #$03
  cmp #$03
  bne @game
  lda #$00
@game:
  inc a
  asl a
  sta f:$7FFF00
  rts

; The default save record at the frame's offset.
call_record:
  rep #$30
  .a16
  .i16
  lda a:FRAME
  and #$00F0
  tax
  jsr $8D41
  sep #$30
  .a8
  .i8
  rts

; Erase save slot (frame / 8) mod 4.
call_erase:
  lda a:FRAME
  lsr a
  lsr a
  lsr a
  sta z:$00
  jsl $00B6A8
  rts
