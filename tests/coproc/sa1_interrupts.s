; Interrupts into the SA-1. The S-CPU raises the SA-1's NMI and then its IRQ through $2200, three
; rounds, each time waiting until the SA-1's handler has counted it in I-RAM. The SA-1's handlers
; are reached through its own vectors ($2205/$2206 and $2207/$2208); each counts and clears its
; flag through $220B. The ROM's native IRQ vector ($FFEE) leads to a handler that counts interrupts
; the SA-1 should never have taken. The SA-1 then goes on counting.
;
; I-RAM: $3000 SA-1 ready, $3010 NMI count, $3011 IRQ count, $3012 stray IRQ count, $3020-$3021 the
; SA-1's main loop count. Work RAM $20: the S-CPU saw all three rounds.

.p816
.smart -

SA1_STACK = $07FF

.segment "CODE"

reset:
        sei
        clc
        xce
        sep #$30
        lda #$FF
        sta $2229               ; S-CPU I-RAM writes on for every block
        stz $3000
        stz $3010
        stz $3011
        stz $3012
        stz $3020
        stz $3021
        stz $20
        lda #<sa1_reset
        sta $2203
        lda #>sa1_reset
        sta $2204
        lda #<sa1_nmi
        sta $2205
        lda #>sa1_nmi
        sta $2206
        lda #<sa1_irq
        sta $2207
        lda #>sa1_irq
        sta $2208
        stz $2200               ; release the SA-1
@ready: lda $3000
        beq @ready
        ldx #0
@round: inx
        lda #$10
        sta $2200               ; NMI to the SA-1
@nmi:   cpx $3010
        bne @nmi
        lda #$80
        sta $2200               ; IRQ to the SA-1
@irq:   cpx $3011
        bne @irq
        cpx #3
        bne @round
        lda #1
        sta $20
@idle:  bra @idle

sa1_reset:
        sei
        clc
        xce
        rep #$10
.i16
        ldx #SA1_STACK
        txs
        sep #$30
.i8
        lda #$FF
        sta $222A               ; SA-1 I-RAM writes on
        lda #$90
        sta $220A               ; IRQ from the S-CPU and NMI enabled
        lda #1
        sta $3000
        cli
@count: inc $3020
        bne @count
        inc $3021
        bra @count

sa1_nmi:
        pha
        inc $3010
        lda #$10
        sta $220B               ; clears the NMI flag
        pla
        rti

sa1_irq:
        pha
        inc $3011
        lda #$80
        sta $220B               ; clears the IRQ flag from the S-CPU
        pla
        rti

stray_irq:
        inc $3012
        rti

unused_handler:
        rti

.segment "HEADER"
        .byte "KESTRIX SA1 INTERRUPT"   ; 21 bytes
        .byte $23                       ; SA-1 map
        .byte $35                       ; SA-1, ROM + RAM + battery
        .byte $05                       ; 32 KiB
        .byte $03                       ; 8 KiB BW-RAM
        .byte $01, $33, $00
        .word $FFFF, $0000              ; checksum complement, checksum

.segment "VECTORS"
        ; native: -, -, COP, BRK, ABORT, NMI, -, IRQ
        .addr unused_handler, unused_handler, unused_handler, unused_handler
        .addr unused_handler, unused_handler, unused_handler, stray_irq
        ; emulation: -, -, COP, -, ABORT, NMI, RESET, IRQ/BRK
        .addr unused_handler, unused_handler, unused_handler, unused_handler
        .addr unused_handler, unused_handler, reset, unused_handler
