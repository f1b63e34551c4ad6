; The synthetic cartridge: one source per bank, assembled into one LoROM image of 0x280000 bytes.
; Each bank has a scope of its own, so local labels never meet across banks.
.scope bank00
.include "bank00.s"
.endscope
.scope bank03
.include "bank03.s"
.endscope
.scope bank07
.include "bank07.s"
.endscope
.scope bank0c
.include "bank0c.s"
.endscope
.scope bank0d
.include "bank0d.s"
.endscope
.scope bank0f
.include "bank0f.s"
.endscope
.scope bank11
.include "bank11.s"
.endscope
.scope bank13
.include "bank13.s"
.endscope
.scope bank15
.include "bank15.s"
.endscope
.scope bank19
.include "bank19.s"
.endscope
.scope bank20
.include "bank20.s"
.endscope
.scope bank21
.include "bank21.s"
.endscope
.scope bank22
.include "bank22.s"
.endscope
.scope bank23
.include "bank23.s"
.endscope
.scope bank29
.include "bank29.s"
.endscope
.scope bank2a
.include "bank2a.s"
.endscope
.scope bank2b
.include "bank2b.s"
.endscope
.scope bank30
.include "bank30.s"
.endscope
.scope bank33
.include "bank33.s"
.endscope
.scope bank35
.include "bank35.s"
.endscope
.scope bank3b
.include "bank3b.s"
.endscope
.scope bank3c
.include "bank3c.s"
.endscope
.scope bank49
.include "bank49.s"
.endscope
