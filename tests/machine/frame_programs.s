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
;  13  channel 1: HDMA to WH0 from long_table (runs the whole frame); at the V-IRQ flag of line 100,
;      after skipping $0011 of them, a general DMA of $8000 bytes on channel 1 (source: the
;      table); then $4315/$4316 -> $70/$71, $4312/$4313 -> $72/$73, $74 = 1, and a spin
;  14  the same with short_table (ends on line 5)
;  15  the same with long_table, but $420B = $03: channel 0 (no HDMA) moves $8000 bytes from
;      $7E:8000 to $21FF first, channel 1 has a count of $0100; $4305/$4306 -> $75/$76 as well
;  16  channel 1: HDMA to WH0; at every V-IRQ flag of line 100 the table start flips between
;      table_a and table_b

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
        .addr dma_running, dma_ended, dma_two, hdma_flip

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

; ---- general DMA on an HDMA channel ----

; Channel 1: HDMA, mode 0 to WH0, direct table at A (low) / X (high) in bank $00; then the V-IRQ
; flag on line 100 with IRQs masked.
hdma1_setup:
        sta $4312
        stx $4313
        stz $4314
        stz $4310
        lda #$26
        sta $4311
        lda #$02
        sta $420C
        lda #100
        sta $4209
        stz $420A
        lda #$20
        sta $4200
        rts

; Waits for the line-100 flag $0011 + 1 times.
wait_line100:
@wait:  lda $4211
        bpl @wait
        lda $0011
        beq @done
        dec $0011
        bra @wait
@done:  rts

dma_running:
        clc
        xce
        sep #$30
        lda #<long_table
        ldx #>long_table
        jsr hdma1_setup
        bra dma_on_channel1

dma_ended:
        clc
        xce
        sep #$30
        lda #<short_table
        ldx #>short_table
        jsr hdma1_setup
dma_on_channel1:
        jsr wait_line100
        stz $4315
        lda #$80
        sta $4316               ; $8000 bytes
        lda #$02
        sta $420B
        jsr read_back
@spin:  bra @spin

dma_two:
        clc
        xce
        sep #$30
        lda #<long_table
        ldx #>long_table
        jsr hdma1_setup
        stz $4300
        lda #$FF
        sta $4301               ; channel 0: to an unused B address
        stz $4302
        lda #$80
        sta $4303
        lda #$7E
        sta $4304
        stz $4305
        lda #$80
        sta $4306               ; $8000 bytes
        stz $4315
        lda #$01
        sta $4316               ; $0100 bytes
        jsr wait_line100
        lda #$03
        sta $420B
        jsr read_back
        lda $4305
        sta $75
        lda $4306
        sta $76
@spin:  bra @spin

read_back:
        lda $4315
        sta $70
        lda $4316
        sta $71
        lda $4312
        sta $72
        lda $4313
        sta $73
        lda #1
        sta $74
        rts

hdma_flip:
        clc
        xce
        sep #$30
        lda #<table_a
        ldx #>table_a
        jsr hdma1_setup
@loop:  lda $4211
        bpl @loop
        lda $4312
        cmp #<table_a
        bne @to_a
        lda #<table_b
        sta $4312
        lda #>table_b
        sta $4313
        bra @loop
@to_a:  lda #<table_a
        sta $4312
        lda #>table_a
        sta $4313
        bra @loop

long_table:
        .byte $7F, $10, $7F, $20, $7F, $30, 0
short_table:
        .byte 5, $40, 0
table_a:
        .byte 20, $A1, 30, $A2, 0
table_b:
        .byte 40, $B1, 0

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
