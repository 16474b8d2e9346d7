; SPDX-License-Identifier: MIT
; print32.asm - text output through DOS for 32-bit code: a character, a
; NUL-terminated string and a number in hexadecimal.

        bits 32

        global  _putchar, _puts, _print_hex
        global  _hex_digits

segment _TEXT public class=CODE use32 align=16

; int putchar(int c)
_putchar:
        mov     edx, [esp + 4]
        mov     ah, 02h
        int     21h
        mov     eax, [esp + 4]
        ret

; int puts(const char *s): the string and a new line
_puts:
        push    esi
        mov     esi, [esp + 8]
.next:  lodsb
        test    al, al
        jz      .done
        mov     dl, al
        mov     ah, 02h
        int     21h
        jmp     .next
.done:  mov     dl, 13
        int     21h
        mov     dl, 10
        int     21h
        xor     eax, eax
        pop     esi
        ret

; void print_hex(unsigned value): eight digits
_print_hex:
        push    ebx
        mov     ebx, [esp + 8]
        mov     ecx, 8
.digit: rol     ebx, 4
        mov     eax, ebx
        and     eax, 0Fh
        mov     dl, [_hex_digits + eax]
        mov     ah, 02h
        int     21h
        loop    .digit
        pop     ebx
        ret

segment CONST public class=DATA use32 align=4

_hex_digits:    db      "0123456789ABCDEF"
