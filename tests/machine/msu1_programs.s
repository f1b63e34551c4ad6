; A cartridge program that uses the MSU-1 as a game would: reads the identifier, seeks the data
; stream and reads from it, selects a missing track and a present one (waiting on the audio-busy
; bit each time), sets the volume and starts the present track with repeat. Results in work RAM:
;   $0100-$0105  the identifier read at $2002-$2007
;   $0106        status before anything was selected
;   $0107        status after selecting the missing track 3
;   $0108        status after starting track 2 with repeat
;   $0109        $5A once the program is done
;   $0110-$0113  four data bytes from offset $000105
;   $0114-$0115  times the audio-busy bit was seen set after selecting track 3 (16-bit)
;   $0116-$0117  the same after selecting track 2

.p816
.smart -

.segment "CODE"

reset:
        sei
        clc
        xce
        sep #$30
        stz $0114
        stz $0115
        stz $0116
        stz $0117
        ldx #0
@id:    lda $2002,x
        sta $0100,x
        inx
        cpx #6
        bne @id
        lda $2000
        sta $0106

        lda #$05
        sta $2000
        lda #$01
        sta $2001
        stz $2002
        stz $2003
@data:  bit $2000           ; N: data busy
        bmi @data
        ldx #0
@read:  lda $2001
        sta $0110,x
        inx
        cpx #4
        bne @read

        lda #3
        sta $2004
        stz $2005
@busy1: bit $2000           ; V: audio busy
        bvc @ready1
        inc $0114
        bne @busy1
        inc $0115
        bra @busy1
@ready1:
        lda $2000
        sta $0107

        lda #2
        sta $2004
        stz $2005
@busy2: bit $2000
        bvc @ready2
        inc $0116
        bne @busy2
        inc $0117
        bra @busy2
@ready2:
        lda #$FF
        sta $2006
        lda #$03
        sta $2007
        lda $2000
        sta $0108

        lda #$5A
        sta $0109
@done:  bra @done

unused_handler:
        rti

.segment "HEADER"
        .byte "KESTRIX MSU1 PROGRAM "   ; 21 bytes
        .byte $20                       ; LoROM
        .byte $00                       ; ROM only
        .byte $05                       ; 32 KiB
        .byte $00                       ; no battery RAM
        .byte $01, $33, $00
        .word $FFFF, $0000              ; checksum complement, checksum

.segment "VECTORS"
        .addr unused_handler, unused_handler, unused_handler, unused_handler
        .addr unused_handler, unused_handler, unused_handler, unused_handler
        .addr unused_handler, unused_handler, unused_handler, unused_handler
        .addr unused_handler, unused_handler, reset, unused_handler
