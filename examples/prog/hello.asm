; SPDX-License-Identifier: MIT
; hello.asm - the main module of the example program: greets, then has
; report.asm print the length of its command line.  Linked with report.asm
; and demo.lib, whose crt0.asm starts it.

        bits 16
        cpu 8086

        global  _main
        extern  _cputs, _newline, __psp, _report_length

segment _TEXT public class=CODE

; _main: returns the exit code in AL
_main:
        mov     si, greeting
        call    _cputs
        call    _newline
        mov     es, [__psp]
        xor     ah, ah
        mov     al, [es:80h]            ; length of the command tail
        call    _report_length
        xor     al, al
        ret

segment _DATA public class=DATA align=2

greeting:       db      'Hello from demo.lib', 0

group DGROUP _DATA
