; SPDX-License-Identifier: MIT
; start32.asm - start-up code for flat-model 32-bit programs linked with
; demo32.lib under a DOS extender: the stack, a cleared _BSS, then _main,
; whose return value ends the program.  The program supplies _main.

        bits 32

        global  _start, _exit, __argc
        extern  _main

segment _TEXT public class=CODE use32 align=16

..start:
_start:
        mov     esp, stack_top
        mov     edi, bss_start          ; clear this module's _BSS
        mov     ecx, bss_end - bss_start
        xor     eax, eax
        cld
        rep     stosb
        push    dword [__argc]
        call    _main
        add     esp, 4

; _exit: the exit code in AL
_exit:
        mov     ah, 4Ch
        int     21h

segment _DATA public class=DATA use32 align=4

__argc:         dd      0

segment _BSS public class=BSS use32 align=4

bss_start:
exit_code:      resd    1
env_pointer:    resd    1
bss_end:

segment STACK stack class=STACK use32 align=16

                resb    16384
stack_top:
