; Bank $30: the game's interrupt handlers, a bare return each until the game's routines are
; reconstructed, and the save-record check the collection shell calls.
.segment "BANK30"
.org $8000
at $8003
  rtl
at $8006
  rtl

; Record offsets of save slots 0 to 3 (fixture): high bytes, then low bytes, four bytes apart.
at $9CE2
  .byte $00, $00, $01, $01
  .byte $00, $90, $20, $B0

; ---- save-record check: zero flag set when a copy of record X sums to $5A5A ----
at $9DAB
save_record_check:      ; a label of its own: the cheap local labels of bank $29 end here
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
  .i8
  jsr $9DAB
  sep #$10
  rtl
