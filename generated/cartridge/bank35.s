; Bank $35: source words of game 5's animated tile frames (fixture: four frames in work RAM).
.segment "BANK35"
.org $8000
at $BA43
  .word $C000, $C080, $C100, $C180
