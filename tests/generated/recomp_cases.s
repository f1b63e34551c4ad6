; Small routines that the translator turns into compiled variants; the test runs each compiled
; and interpreted on the same bytes and compares the outcome. Work RAM $7E:0000-$00FF is the
; scratch area; $7E:0100-$01FF holds the inputs the test writes.

.p816
.smart -

.segment "CODE"
        .org $8000

; $00:8000  8-bit arithmetic and logic on the inputs at $0100-$0103, results from $0010.
alu8:
        .a8
        .i8
        lda a:$0100
        clc
        adc a:$0101
        sta $10
        php
        pla
        sta $11
        lda a:$0100
        sec
        sbc a:$0101
        sta $12
        php
        pla
        sta $13
        lda a:$0100
        and a:$0102
        ora #$40
        eor a:$0103
        sta $14
        cmp a:$0101
        php
        pla
        sta $15
        bit a:$0103
        php
        pla
        sta $16
        lda a:$0102
        asl a
        rol $14
        lsr a
        ror $15
        inc $16
        dec $17
        sta $18
        tsb $19
        trb $1A
        rts

; $00:80xx  16-bit arithmetic with the inputs at $0100-$0107.
        .res $8100 - *, $DB
alu16:
        .a16
        .i16
        lda a:$0100
        clc
        adc a:$0102
        sta $20
        php
        sep #$20
        .a8
        pla
        sta $22
        rep #$20
        .a16
        lda a:$0104
        sec
        sbc a:$0106
        sta $23
        ldx a:$0104
        ldy a:$0106
        inx
        dey
        stx $25
        sty $27
        cpx a:$0106
        txa
        xba
        sta $29
        tay
        tyx
        asl $29
        inc a:$0029
        rol a
        ror a
        tsb $2B
        trb $2D
        sta $2F
        rts

; Addressing modes, 8-bit; D and the pointers are set by the test.
        .res $8200 - *, $DB
modes:
        .a8
        .i8
        lda $00
        sta $40
        lda $01,x
        sta $41
        lda ($02)
        sta $42
        lda [$04]
        sta $43
        lda ($08,x)
        sta $44
        lda ($02),y
        sta $45
        lda [$04],y
        sta $46
        lda a:$00F0,x
        sta a:$0047
        lda f:$7E0100,x
        sta f:$7E0048
        lda a:$00F0,y
        sta ($02),y
        ldx $0C
        ldy $0D,x
        stx $49
        sty $4A
        stz $4B,x
        rts

; Stack-relative operands and stack instructions.
        .res $8300 - *, $DB
stack:
        .a8
        .i8
        pea $1234
        pei ($02)
        per stack
        lda 1,s
        sta $50
        lda (3,s),y
        sta $51
        phb
        phk
        plb
        lda a:stack
        sta f:$7E0052
        plb
        phd
        pld
        pla
        pla
        pla
        pla
        pla
        pla
        rts

; Branches and jumps inside the routine: a loop counting X down.
        .res $8400 - *, $DB
loop:
        .a8
        .i8
        ldx $0100
        lda #0
@next:  clc
        adc #3
        dex
        bne @next
        sta $60
        bmi @neg
        bra @pos
@neg:   inc $61
@pos:   brl @far
        nop
@far:   jmp @done
@done:  rts

; Width changes: REP/SEP and PHP/PLP.
        .res $8500 - *, $DB
widths:
        .a8
        .i8
        rep #$30
        .a16
        .i16
        lda #$1234
        ldx #$5678
        php
        sep #$30
        .a8
        .i8
        lda #$9A
        sta $70
        plp
        .a16
        .i16
        sta $72
        stx $74
        sep #$30
        .a8
        .i8
        rts

; Calls: a compiled leaf, a compiled routine of bank $01 by JSL, and code without a variant.
        .res $8600 - *, $DB
calls:
        .a8
        .i8
        jsr leaf
        jsl $018000
        jsr plain
        inc $80
        rts

        .res $8680 - *, $DB
leaf:
        .a8
        .i8
        inc $81
        rts

        .res $8690 - *, $DB
plain:
        inc $82
        rts

; A call through a table of three entries indexed by X.
        .res $8700 - *, $DB
table_call:
        .a8
        .i8
        ldx $0100
        jsr (call_table,x)
        inc $83
        rts
        .res $8780 - *, $DB
call_table:
        .addr leaf, plain, leaf
        .addr plain         ; read only by a call past the table

; Block moves: $0100 bytes from $7E:0100 to $7E:0090 (MVN), A from the input.
        .res $8800 - *, $DB
move:
        .a16
        .i16
        lda $0108
        ldx #$0100
        ldy #$0090
        mvn #$7E, #$7E
        phk
        plb
        rts

; Stops before the instruction the manifest names and the interpreter finishes the routine.
        .res $8900 - *, $DB
stop:
        .a8
        .i8
        inc $84
stop_here:
        inc $85
        rts

; Tail jump to another compiled routine, and a jump table.
        .res $8A00 - *, $DB
tail:
        .a8
        .i8
        inc $86
        jmp leaf

        .res $8B00 - *, $DB
jump_table:
        .a8
        .i8
        ldx $0100
        jmp (jumps,x)
        .res $8B80 - *, $DB
jumps:
        .addr leaf, plain
        .addr leaf          ; read only by a jump past the table

; An interrupt handler: RTI.
        .res $8C00 - *, $DB
handler:
        .a8
        .i8
        inc $87
        rti

.segment "CODE1"
        .org $8000

; $01:8000  reached by JSL.
far_leaf:
        .a8
        .i8
        inc $88
        rtl
