; SPDX-License-Identifier: MIT
; conio.asm - console output through DOS: characters, '$' strings,
; zero-terminated strings and line ends.

        bits 16
        cpu 8086

        global  _putch, _cputs, _newline, _print_dollar
        global  _output_count

segment _TEXT public class=CODE

; _putch: AL = character
_putch:
        push    dx
        push    ax
        mov     dl, al
        mov     ah, 02h
        int     21h
        inc     word [_output_count]
        pop     ax
        pop     dx
        ret

; _cputs: DS:SI -> zero-terminated string
_cputs:
        push    ax
        push    si
.next:  lodsb
        or      al, al
        jz      .done
        call    _putch
        jmp     .next
.done:  pop     si
        pop     ax
        ret

_newline:
        push    si
        mov     si, crlf
        call    _cputs
        pop     si
        ret

; _print_dollar: DS:DX -> '$'-terminated string
_print_dollar:
        push    ax
        mov     ah, 09h
        int     21h
        pop     ax
        ret

segment _DATA public class=DATA align=2

_output_count:  dw      0
crlf:           db      13, 10, 0

group DGROUP _DATA
