; Small programs for the frame driver tests. The test writes the scenario number into work RAM
; $0010 after the machine is built; the reset code dispatches on it.
;   0  busy loop that writes memory
;   1  WAI with interrupts masked and nothing armed
;   2  native mode, NMI on: the NMI handler counts in $30/$31
;   3  emulation mode, NMI on: the emulation NMI handler counts in $32
;   4  V-IRQ on line 100, IRQs unmasked, WAI loop: the IRQ handler counts in $40
;   5  V-IRQ on line 100, IRQs masked, WAI loop: the program counts wake-ups in $41
;   6  HDMA channel 0 to WH0 ($2126) from hdma_table; WH1 ($2127) = $77 written at line 50
;   8  V-IRQ on line 100, IRQs masked, a spin polling $4211: the program counts flags in $42
;   9  backdrop colour 0 = full red, full brightness
;  10  HDMA channel 0 to WMDATA ($2180), channel 1 to APUIO0 ($2140), channel 2 to WH0 ($2126)
;   7  decimal mode on, NMI on: the NMI handler adds $09 + $01 in A and stores it at $50
;  11  native mode, NMI on, then STP: nothing after it may run, not even the NMI handler ($30)
;  12  native mode, NMI on, V-IRQ on line 100 unmasked: the main loop counts in $20 and writes the
;      count to APUIO0, so work RAM, the CPU and the APU all move with the program's timing

.p816
.smart -

.segment "CODE"

reset:
        sei
        lda $0010
        asl a
        tax
        jmp (scenarios,x)

scenarios:
        .addr busy, wai_masked, nmi_native, nmi_emulation, virq_wai, virq_masked, hdma_draw, nmi_decimal
        .addr virq_poll, backdrop, hdma_off_ppu, stp_nmi, timing_mix

busy:
        clc
        xce
@loop:  inc $20
        bra @loop

wai_masked:
        clc
        xce
        wai
@loop:  inc $21
        bra @loop

nmi_native:
        clc
        xce
        sep #$30
        lda #$80
        sta $4200
@loop:  bra @loop

stp_nmi:
        clc
        xce
        sep #$30
        lda #$80
        sta $4200
        stp
@after: inc $60
        bra @after

timing_mix:
        clc
        xce
        sep #$30
        lda #100
        sta $4209
        stz $420A
        lda #$A0
        sta $4200               ; NMI and V-IRQ on
        cli
@loop:  inc $20
        lda $20
        sta $2140
        bra @loop

nmi_emulation:
        lda #$80
        sta $4200
@loop:  bra @loop

virq_wai:
        clc
        xce
        sep #$30
        lda #100
        sta $4209
        stz $420A
        lda #$20
        sta $4200
        cli
@loop:  wai
        bra @loop

virq_masked:
        clc
        xce
        sep #$30
        lda #100
        sta $4209
        stz $420A
        lda #$20
        sta $4200
@loop:  wai
        lda $4211
        inc $41
        bra @loop

hdma_draw:
        clc
        xce
        sep #$30
        stz $4300               ; mode 0, direct table
        lda #$26
        sta $4301               ; B address: WH0
        lda #<hdma_table
        sta $4302
        lda #>hdma_table
        sta $4303
        stz $4304               ; table bank $00
        lda #$01
        sta $420C
        lda #50
        sta $4209
        stz $420A
        lda #$20
        sta $4200               ; V-IRQ flag on line 50, IRQs stay masked
@wait:  lda $4211
        bpl @wait
        lda #$77
        sta $2127
@loop:  bra @loop

nmi_decimal:
        clc
        xce
        sep #$30
        sed
        lda #$80
        sta $4200
@loop:  bra @loop

virq_poll:
        clc
        xce
        sep #$30
        lda #100
        sta $4209
        stz $420A
        lda #$20
        sta $4200
@wait:  lda $4211
        bpl @wait
        inc $42
        bra @wait

backdrop:
        clc
        xce
        sep #$30
        stz $2121
        lda #$1F
        sta $2122               ; BGR15 $001F: red 31
        stz $2122
        lda #$0F
        sta $2100               ; display on, brightness 15
@loop:  bra @loop

hdma_off_ppu:
        clc
        xce
        sep #$30
        lda #$00
        sta $2181
        lda #$30
        sta $2182
        stz $2183               ; WRAM port at $7E:3000
        stz $4300
        lda #$80
        sta $4301               ; channel 0: WMDATA
        lda #<wram_table
        sta $4302
        lda #>wram_table
        sta $4303
        stz $4304
        stz $4310
        lda #$40
        sta $4311               ; channel 1: APUIO0
        lda #<apu_table
        sta $4312
        lda #>apu_table
        sta $4313
        stz $4314
        stz $4320
        lda #$26
        sta $4321               ; channel 2: WH0
        lda #<hdma_table
        sta $4322
        lda #>hdma_table
        sta $4323
        stz $4324
        lda #$07
        sta $420C
@loop:  bra @loop

wram_table:
        .byte 1, $5A, 0
apu_table:
        .byte 1, $A5, 0

hdma_table:
        .byte 10, $11
        .byte 20, $22
        .byte $83, $A1, $A2, $A3
        .byte 0

; ---- interrupt handlers ----

nmi_handler:
        pha
        lda $4210
        lda $0010
        cmp #7
        beq @decimal
        inc $30
        bne @done
        inc $31
@done:  pla
        rti
@decimal:
        lda #$09
        clc
        adc #$01
        sta $50
        pla
        rti

irq_handler:
        pha
        lda $4211
        inc $40
        pla
        rti

emu_nmi_handler:
        pha
        lda $4210
        inc $32
        pla
        rti

emu_irq_handler:
        inc $33
        rti

unused_handler:
        rti

.segment "HEADER"
        .byte "KESTRIX FRAME PROGRAM"   ; 21 bytes
        .byte $20                       ; LoROM
        .byte $00                       ; ROM only
        .byte $05                       ; 32 KiB
        .byte $00                       ; no battery RAM
        .byte $01, $33, $00
        .word $FFFF, $0000              ; checksum complement, checksum

.segment "VECTORS"
        ; native: unused, unused, COP, BRK, ABORT, NMI, unused, IRQ
        .addr unused_handler, unused_handler, unused_handler, unused_handler
        .addr unused_handler, nmi_handler, unused_handler, irq_handler
        ; emulation: unused, unused, COP, unused, ABORT, NMI, RESET, IRQ/BRK
        .addr unused_handler, unused_handler, unused_handler, unused_handler
        .addr unused_handler, emu_nmi_handler, reset, emu_irq_handler
