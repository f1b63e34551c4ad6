; The synthetic cartridge with its controller read ($00:8710) in the other order the routine's
; documented steps allow: each pad's high byte (JOYnH) read before its low byte, and each byte's
; previous, newly pressed and held cells written in that order (the comparison with the previous
; buttons takes the old cell before it is overwritten). The results in dp $F0-$FB, dp $00-$01 and
; the registers are the same as the cartridge's own order; only the order on the bus differs.
; Every other byte is the synthetic cartridge's, included from the assembled image.
.p816
.a8
.i8

kRoutine = $0710                 ; file offset of $00:8710 in the LoROM image
kNext = $075D                    ; $00:875D, the next routine

.macro byte v, held, fresh, previous
  lda z:v
  tax
  eor z:previous
  and z:v
  stx z:previous
  sta z:fresh
  stx z:held
.endmacro

.macro pad low, high, held, fresh, previous
  lda a:high
  sta z:$01
  lda a:low
  sta z:$00
  byte $00, held + 2, fresh + 2, previous + 2
  byte $01, held, fresh, previous
.endmacro

.segment "CODE"
  .incbin "synthetic_cartridge.sfc", 0, kRoutine
routine:
  stz a:$4016
  pad $4218, $4219, $F0, $F4, $F8
  pad $421A, $421B, $F1, $F5, $F9
  rts
routine_end:
  .assert routine_end - routine <= kNext - kRoutine, error, "the controller read runs into $00:875D"
  .incbin "synthetic_cartridge.sfc", kRoutine + (routine_end - routine)
