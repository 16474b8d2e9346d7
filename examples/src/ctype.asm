; SPDX-License-Identifier: MIT
; ctype.asm - character classes through a 256-byte flag table: digits,
; letters, white space and punctuation.

        bits 16
        cpu 8086

        global  _isdigit, _isalpha, _isspace, _ctype_table

C_DIGIT         equ     01h
C_UPPER         equ     02h
C_LOWER         equ     04h
C_SPACE         equ     08h
C_PUNCT         equ     10h

segment _TEXT public class=CODE

; each: AL = character; ZF clear when it belongs to the class
_isdigit:
        push    bx
        mov     bl, al
        xor     bh, bh
        test    byte [_ctype_table + bx], C_DIGIT
        pop     bx
        ret

_isalpha:
        push    bx
        mov     bl, al
        xor     bh, bh
        test    byte [_ctype_table + bx], C_UPPER | C_LOWER
        pop     bx
        ret

_isspace:
        push    bx
        mov     bl, al
        xor     bh, bh
        test    byte [_ctype_table + bx], C_SPACE
        pop     bx
        ret

segment CONST public class=CONST align=2

_ctype_table:
%assign c 0
%rep 256
  %if c >= '0' && c <= '9'
        db      C_DIGIT
  %elif c >= 'A' && c <= 'Z'
        db      C_UPPER
  %elif c >= 'a' && c <= 'z'
        db      C_LOWER
  %elif c == ' ' || (c >= 9 && c <= 13)
        db      C_SPACE
  %elif c > ' ' && c < 7Fh
        db      C_PUNCT
  %else
        db      0
  %endif
  %assign c c + 1
%endrep

group DGROUP CONST
