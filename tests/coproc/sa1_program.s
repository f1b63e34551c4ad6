; Both processors of an SA-1 board meet through I-RAM. The S-CPU releases the SA-1, hands it a
; token in I-RAM $3001 and waits for the answer in $3000; the SA-1 waits for the token, multiplies
; it by 3 in its arithmetic unit, leaves the low byte in $3002 and answers token XOR $FF. The
; S-CPU copies what it got into work RAM $20-$21 and then both count forever (work RAM $22 and
; I-RAM $3010), so both stay busy.

.p816
.smart -

.segment "CODE"

reset:
        sei
        clc
        xce
        sep #$30
        lda #$FF
        sta $2229               ; S-CPU I-RAM writes on for every block
        lda #$80
        sta $2226               ; S-CPU BW-RAM writes on
        stz $3000
        stz $3001
        lda #<sa1_reset
        sta $2203
        lda #>sa1_reset
        sta $2204
        stz $2200               ; release the SA-1
        lda #$A5
        sta $3001               ; the token
@wait:  lda $3000
        beq @wait
        sta $20
        lda $3002
        sta $21
@count: inc $22
        bne @count
        inc $23
        bra @count

sa1_reset:
        sei
        clc
        xce
        sep #$30
        lda #$FF
        sta $222A               ; SA-1 I-RAM writes on
@wait:  lda $3001
        beq @wait
        stz $2250               ; plain multiply
        sta $2251
        stz $2252
        lda #3
        sta $2253
        stz $2254               ; B high byte: runs the multiplication
        lda $2306
        sta $3002
        lda $3001
        eor #$FF
        sta $3000
@count: inc $3010
        bne @count
        inc $3011
        bra @count

unused_handler:
        rti

.segment "HEADER"
        .byte "KESTRIX SA1 PROGRAM  "   ; 21 bytes
        .byte $23                       ; SA-1 map
        .byte $35                       ; SA-1, ROM + RAM + battery
        .byte $05                       ; 32 KiB
        .byte $03                       ; 8 KiB BW-RAM
        .byte $01, $33, $00
        .word $FFFF, $0000              ; checksum complement, checksum

.segment "VECTORS"
        .addr unused_handler, unused_handler, unused_handler, unused_handler
        .addr unused_handler, unused_handler, unused_handler, unused_handler
        .addr unused_handler, unused_handler, unused_handler, unused_handler
        .addr unused_handler, unused_handler, reset, unused_handler
